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
    FileTypeCode code;
    Sizing sizing;
    int delta = 0;
};

// clang-format off
const SampleCase kSamples[] = {
    {"sample.mpg", "mpeg", 15, Sizing::Exact},
    {"sample.mp4", "mp4", 18, Sizing::Exact},
    {"sample.rm", "rmvb", 23, Sizing::NextStart},
    {"sample.wmv", "wmv", 24, Sizing::Exact},
    {"sample-broadcast.asf", "wmv", 24, Sizing::OneSector},
    {"sample.swf", "swf", 26, Sizing::Exact},
    {"sample-compressed.swf", "swf", 26, Sizing::OneSector},
    {"sample.avi", "avi", 22, Sizing::Exact},
    {"sample.flv", "flv", 27, Sizing::Exact},
    {"sample.3gp", "3gp", 16, Sizing::Exact},
    {"sample.mkv", "mkv", 19, Sizing::Exact},
    {"sample.ts", "ts", 20, Sizing::Exact},
    {"sample.mts", "mts", 47, Sizing::NextStart},
    {"sample.mxf", "mxf", 48, Sizing::NextStart},
    {"sample.mp3", "mp3", 12, Sizing::Exact},
    {"sample.mid", "mid", 13, Sizing::Exact},
    {"sample.ape", "ape", 25, Sizing::Exact},
    {"sample.wav", "wav", 21, Sizing::Exact},
    {"sample.mov", "mov", 17, Sizing::Exact},
    {"sample.mp2", "mp2", 11, Sizing::Fixed, 4608},  // frame 4 starts sector 9 and so a next file
    {"sample.mmf", "mmf", 14, Sizing::NextStart},
    {"sample.gif", "gif", 31, Sizing::Exact},
    {"sample.bmp", "bmp", 29, Sizing::Exact},
    {"sample.jpg", "jpg", 10, Sizing::Exact},
    {"sample-thumbnail.jpg", "jpg", 10, Sizing::Exact},
    {"sample.png", "png", 30, Sizing::Exact},
    {"sample.psd", "psd", 28, Sizing::Exact},
    {"sample.tif", "tif", 32, Sizing::Exact},
    {"sample.ico", "ico", 46, Sizing::Exact},
    {"sample.doc", "doc", 0, Sizing::Exact},
    {"sample.xls", "xls", 3, Sizing::Exact},
    {"sample.ppt", "ppt", 5, Sizing::Exact},
    {"sample.ole", "ole", 2, Sizing::Exact},
    {"sample.docx", "docx", 1, Sizing::Exact},
    {"sample.xlsx", "xlsx", 4, Sizing::Exact},
    {"sample-office-order.xlsx", "xlsx", 4, Sizing::Exact},
    {"sample.pptx", "pptx", 6, Sizing::Exact},
    {"sample.pdf", "pdf", 8, Sizing::Exact},
    {"sample.gz", "gz", 36, Sizing::Exact},
    {"sample.7z", "7z", 34, Sizing::Exact},
    {"sample.zip", "zip", 35, Sizing::Exact},
    {"sample.rar", "rar", 37, Sizing::Exact},
    {"sample.cab", "cab", 33, Sizing::Exact},
    {"sample.db", "db", 39, Sizing::Exact},
    {"sample.dbx", "dbx", 40, Sizing::NextStart},
    {"sample.pst", "pst", 38, Sizing::NextStart},
    {"sample.fla", "fla", 44, Sizing::NextStart},
    {"sample.ttf", "ttf", 45, Sizing::Delta},     // set from the table records below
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
    const std::pair<const char*, FileTypeCode> cases[] = {
        {"sample.exe", 41}, {"sample.dll", 42}, {"sample.sys", 43}, {"sample.gho", 9}};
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
        const std::uint64_t psd = carved.Add(Sample("sample.dbx"));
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
