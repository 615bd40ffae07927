// Every sample made by the real tools is recognised as its row's type, named
// after its start sector, and measured by its type's end rule whatever
// follows it on the disk.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "signature/SignatureInternal.h"
#include "signature/SignatureTestSupport.h"

namespace sl::test {
namespace {

enum class Sizing {
    Exact,      // the end rule finds the file's own end
    OneSector,  // the header gives no usable length
    NextStart,  // the file runs to the next start (or the end of the disk)
    Delta,      // the end rule's fixed offsets land delta bytes off the end
    Fixed,      // always delta bytes
};

struct SampleCase {
    const char* file;
    const char* extension;  // of the name given to the carved file
    FileType code;
    Sizing sizing;
    int delta = 0;
};

// clang-format off
const SampleCase kSamples[] = {
    {"sample.mpg", "mpeg", FileType::Mpeg, Sizing::Exact},
    {"sample.mp4", "mp4", FileType::Mp4, Sizing::NextStart},
    {"sample.rm", "rmvb", FileType::RealMedia, Sizing::NextStart},
    {"sample.wmv", "wmv", FileType::Asf, Sizing::Exact},
    {"sample-broadcast.asf", "wmv", FileType::Asf, Sizing::OneSector},
    {"sample.swf", "swf", FileType::Swf, Sizing::Exact},
    {"sample-compressed.swf", "swf", FileType::Swf, Sizing::OneSector},
    {"sample.avi", "avi", FileType::Avi, Sizing::Exact},
    {"sample.flv", "flv", FileType::Flv, Sizing::NextStart},
    {"sample.3gp", "3gp", FileType::ThreeGp, Sizing::NextStart},
    {"sample.mkv", "mkv", FileType::Mkv, Sizing::NextStart},
    {"sample.ts", "ts", FileType::Ts, Sizing::Exact},
    {"sample.mts", "mts", FileType::M2ts, Sizing::NextStart},
    {"sample.mxf", "mxf", FileType::Mxf, Sizing::NextStart},
    {"sample.mp3", "mp3", FileType::Mp3, Sizing::Exact},
    {"sample.mid", "mid", FileType::Midi, Sizing::Exact},
    {"sample.ape", "ape", FileType::Ape, Sizing::Exact},
    {"sample.wav", "wav", FileType::Wav, Sizing::Exact},
    {"sample.mov", "mov", FileType::Mov, Sizing::NextStart},
    {"sample.mp2", "mp2", FileType::Mp2, Sizing::Fixed, 4608},  // frame 4 starts sector 9 and so a next file
    {"sample.mmf", "mmf", FileType::Mmf, Sizing::NextStart},
    {"sample.gif", "gif", FileType::Gif, Sizing::Exact},
    {"sample.bmp", "bmp", FileType::Bmp, Sizing::Exact},
    {"sample.jpg", "jpg", FileType::Jpeg, Sizing::Exact},
    {"sample-thumbnail.jpg", "jpg", FileType::Jpeg, Sizing::Exact},
    {"sample.png", "png", FileType::Png, Sizing::Exact},
    {"sample.psd", "psd", FileType::Psd, Sizing::NextStart},
    {"sample.tif", "tif", FileType::Tiff, Sizing::NextStart},
    {"sample.ico", "ico", FileType::Ico, Sizing::Exact},
    {"sample.doc", "doc", FileType::Doc, Sizing::Exact},
    {"sample.xls", "xls", FileType::Xls, Sizing::Exact},
    {"sample.ppt", "ppt", FileType::Ppt, Sizing::Exact},
    {"sample.ole", "ole", FileType::Ole, Sizing::Exact},
    {"sample.docx", "docx", FileType::Docx, Sizing::Exact},
    {"sample.xlsx", "xlsx", FileType::Xlsx, Sizing::Exact},
    {"sample-office-order.xlsx", "xlsx", FileType::Xlsx, Sizing::Exact},
    {"sample.pptx", "pptx", FileType::Pptx, Sizing::Exact},
    {"sample.pdf", "pdf", FileType::Pdf, Sizing::Delta, -1},  // "%%EOF" then a final newline
    {"sample.gz", "gz", FileType::Gzip, Sizing::NextStart},
    {"sample.7z", "7z", FileType::SevenZip, Sizing::Delta, 1},    // a header one byte shorter than the rule's 27
    {"sample.zip", "zip", FileType::Zip, Sizing::Exact},
    {"sample.rar", "rar", FileType::Rar, Sizing::Exact},
    {"sample.cab", "cab", FileType::Cab, Sizing::Exact},
    {"sample.db", "db", FileType::Sqlite, Sizing::NextStart},
    {"sample.dbx", "dbx", FileType::Dbx, Sizing::NextStart},
    {"sample.pst", "pst", FileType::Pst, Sizing::NextStart},
    {"sample.fla", "fla", FileType::Fla, Sizing::NextStart},
    {"sample.ttf", "ttf", FileType::Ttf, Sizing::Delta},     // set from the table records below
};
// clang-format on

enum class Follower { Zeros, Random, AnotherFile };

// The largest table end the font's directory names (its last table may be
// followed by up to three bytes of padding).
std::uint64_t TtfTablesEnd(const std::vector<unsigned char>& font) {
    const ByteView b(font.data(), font.size());
    std::uint64_t end = 0;
    for (unsigned i = 0; i < b.U16Be(4); ++i)
        end = std::max<std::uint64_t>(end, std::uint64_t{b.U32Be(12 + 16 * i + 8)} + b.U32Be(12 + 16 * i + 12));
    return end;
}

class SamplesTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SamplesTest, RecognisedNamedAndSized) {
    const SampleCase& c = GetParam();
    const std::vector<unsigned char> file = Sample(c.file);
    ASSERT_GE(file.size(), 16u) << c.file;
    const std::vector<unsigned char> other = Sample("sample.png");

    for (Follower follower : {Follower::Zeros, Follower::Random, Follower::AnotherFile}) {
        SCOPED_TRACE(fmt::format("{} followed by {}", c.file, static_cast<int>(follower)));
        ImageBuilder image;
        image.AddZeros(3);
        const std::uint64_t start = image.Add(file);
        std::uint64_t followerStart = image.SectorCount();
        if (follower == Follower::Zeros) image.AddZeros(40);
        if (follower == Follower::Random) image.AddRandom(40, 7);
        if (follower == Follower::AnotherFile) {
            followerStart = image.Add(other);
            image.AddZeros(4);
        }
        MemoryDisk disk(image.bytes());
        DetectedFile found;
        ASSERT_EQ(disk.Detect(start, &found), 0);
        EXPECT_EQ(found.code, c.code);
        EXPECT_EQ(found.name, fmt::format("{}.{}", start, c.extension));

        std::uint64_t expected = file.size();
        switch (c.sizing) {
        case Sizing::Exact: break;
        case Sizing::OneSector: expected = kSector; break;
        case Sizing::Fixed: expected = static_cast<std::uint64_t>(c.delta); break;
        case Sizing::Delta:
            expected = std::string(c.extension) == "ttf" ? TtfTablesEnd(file) : file.size() + c.delta;
            break;
        case Sizing::NextStart:
            expected = follower == Follower::AnotherFile ? (followerStart - start) * kSector
                                                         : (disk.reader.sectorCount - start) * kSector;
            break;
        }
        EXPECT_EQ(found.size, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SamplesTest, ::testing::ValuesIn(kSamples),
                         [](const auto& param) {
                             std::string name = param.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Programs and Ghost images are recognised (and end a carved file) but are
// never carved themselves.
TEST(SamplesNotCarved, RecognisedButNotCarved) {
    const std::pair<const char*, FileType> cases[] = {
        {"sample.exe", FileType::Exe},
        {"sample.dll", FileType::Dll},
        {"sample.sys", FileType::Sys},
        {"sample.gho", FileType::Ghost}};
    for (const auto& [file, code] : cases) {
        SCOPED_TRACE(file);
        ImageBuilder image;
        const std::uint64_t start = image.Add(Sample(file));
        image.AddZeros(2);
        MemoryDisk disk(image.bytes());
        EXPECT_EQ(signature::RecogniseSector(disk.context, ByteView(disk.Sector(start), kSector)).code, code);
        DetectedFile found;
        EXPECT_EQ(disk.Detect(start, &found), 87);

        // As the sector after a measured file they end it.
        ImageBuilder carved;
        const std::uint64_t psd = carved.Add(Sample("sample.psd"));
        const std::uint64_t next = carved.Add(Sample(file));
        carved.AddZeros(2);
        MemoryDisk carvedDisk(carved.bytes());
        ASSERT_EQ(carvedDisk.Detect(psd, &found), 0);
        EXPECT_EQ(found.size, (next - psd) * kSector);
    }
}

// The first-byte dispatch answers exactly what walking every row answers: on
// every sector of every sample, on random sectors, and on each sample's first
// sector with every possible first byte.
TEST(SignatureDispatch, AgreesWithTheTableWalk) {
    ImageBuilder image;
    std::vector<std::uint64_t> starts;
    for (const SampleCase& c : kSamples) starts.push_back(image.Add(Sample(c.file)));
    for (const char* file : {"sample.exe", "sample.dll", "sample.sys", "sample.gho"}) starts.push_back(image.Add(Sample(file)));
    image.AddRandom(256, 11);
    MemoryDisk disk(image.bytes());
    const auto check = [&](const unsigned char* sector, std::uint64_t number) {
        disk.context.currentSector = number;
        const ByteView view(sector, kSector);
        const auto fast = signature::RecogniseSector(disk.context, view);
        const auto walk = signature::RecogniseSectorLinear(disk.context, view);
        ASSERT_EQ(fast.code, walk.code) << "sector " << number;
        ASSERT_EQ(fast.row, walk.row) << "sector " << number;
    };
    for (bool tsCheck : {false, true}) {
        disk.context.tsCheck = tsCheck;
        for (std::uint64_t n = 0; n < disk.reader.sectorCount; ++n) check(disk.Sector(n), n);
    }
    for (std::uint64_t start : starts) {
        std::vector<unsigned char> sector(disk.Sector(start), disk.Sector(start) + kSector);
        for (int b = 0; b < 256; ++b) {
            sector[0] = static_cast<unsigned char>(b);
            check(sector.data(), start);
        }
    }
}

}  // namespace
}  // namespace sl::test
