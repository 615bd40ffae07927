// The structure walks on real files of the carving corpus: each walk finds
// its file's own end whatever follows it on the image (random gaps, the next
// file back to back), and answers "broken" or "cannot tell" for damage
// rather than a wrong end.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "signature/ends/Walks.h"

namespace sl::test {
namespace {

using signature::ends::MemoryReader;
using signature::ends::Verdict;
using signature::ends::WalkEnd;
using Walk = WalkEnd (*)(signature::ends::ByteReader&);

struct CorpusFile {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string type;
};

struct Corpus {
    std::vector<unsigned char> image;
    std::vector<CorpusFile> files;
};

const Corpus& SmallCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        const std::string base = FixturePath("carving-corpus-small/carving-corpus-small.img");
        std::ifstream image(base, std::ios::binary);
        c.image.assign(std::istreambuf_iterator<char>(image), {});
        std::ifstream manifest(base + ".manifest");
        std::string line;
        while (std::getline(manifest, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            CorpusFile f;
            std::string sha;
            fields >> f.offset >> f.size >> sha >> f.type;
            c.files.push_back(f);
        }
        return c;
    }();
    return corpus;
}

const std::map<std::string, Walk>& WalkOfType() {
    using namespace signature::ends;
    static const std::map<std::string, Walk> walks = {
        {"mp4", WalkIsoMedia}, {"mov", WalkIsoMedia},   {"3gp", WalkIsoMedia},    {"m4a", WalkIsoMedia},
        {"mkv", WalkMatroska}, {"webm", WalkMatroska},  {"flv", WalkFlv},         {"mpg", WalkMpegPs},
        {"mp3", WalkMpegAudio}, {"gz", WalkGzip},       {"tar", WalkTar},         {"7z", WalkSevenZip},
        {"sqlite", WalkSqlite}, {"tif", WalkTiff},      {"psd", WalkPsd},
    };
    return walks;
}

TEST(StructureWalks, FindEachCorpusFilesOwnEnd) {
    const Corpus& corpus = SmallCorpus();
    ASSERT_FALSE(corpus.image.empty()) << "the carving corpus fixture is missing";
    std::map<std::string, int> walked;
    for (const CorpusFile& f : corpus.files) {
        const auto walk = WalkOfType().find(f.type);
        if (walk == WalkOfType().end()) continue;
        SCOPED_TRACE(fmt::format("{} at {}", f.type, f.offset));
        ASSERT_LE(f.offset + f.size, corpus.image.size());
        // Whatever follows on the image is readable: the walk must stop on its own.
        const ByteView rest(corpus.image.data() + f.offset, corpus.image.size() - f.offset);
        MemoryReader reader(rest);
        const WalkEnd end = walk->second(reader);
        EXPECT_EQ(end.verdict, Verdict::kEnd);
        EXPECT_EQ(end.end, f.size);
        ++walked[f.type];
    }
    EXPECT_EQ(walked.size(), WalkOfType().size()) << "every walk met a real file";
}

TEST(StructureWalks, CutFilesAreNotGivenAnEnd) {
    const Corpus& corpus = SmallCorpus();
    ASSERT_FALSE(corpus.image.empty());
    for (const CorpusFile& f : corpus.files) {
        const auto walk = WalkOfType().find(f.type);
        if (walk == WalkOfType().end()) continue;
        SCOPED_TRACE(fmt::format("{} at {}", f.type, f.offset));
        // The target ends (or the budget runs out) in the middle of the file.
        MemoryReader reader(ByteView(corpus.image.data() + f.offset, f.size), f.size * 2 / 3);
        const WalkEnd end = walk->second(reader);
        if (end.verdict == Verdict::kEnd) {
            // Formats that end at their last whole unit may stop early; never later.
            EXPECT_TRUE(f.type == "mp3" || f.type == "mpg" || f.type == "flv") << f.type;
            EXPECT_LE(end.end, f.size * 2 / 3);
        }
    }
}

TEST(StructureWalks, BrokenStartsAreNoise) {
    using namespace signature::ends;
    struct Case {
        const char* what;
        Walk walk;
        std::vector<unsigned char> bytes;
    };
    auto bytes = [](std::string_view text, std::size_t pad) {
        std::vector<unsigned char> b(text.begin(), text.end());
        b.resize(b.size() + pad, 0x5A);
        return b;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"ftyp of size 4", WalkIsoMedia, bytes("\0\0\0\x04" "ftypisom"sv, 2000)},
        {"ftyp then no movie", WalkIsoMedia, bytes("\0\0\0\x10" "ftypisom\0\0\0\0" "\0\0\0\x08" "junk"sv, 0)},
        {"EBML header not first", WalkMatroska, bytes("\x18\x53\x80\x67\x81\x00"sv, 600)},
        {"FLV without the zero back pointer", WalkFlv, bytes("FLV\x01\x05\0\0\0\x09\0\0\0\x07"sv, 600)},
        {"pack start without packs", WalkMpegPs, bytes("\0\0\x01\xBA\x00"sv, 600)},
        {"7z start header with a bad CRC", WalkSevenZip, bytes("7z\xBC\xAF\x27\x1C\0\x04"sv, 600)},
        {"SQLite page size 3", WalkSqlite, bytes(std::string_view("SQLite format 3\0\0\x03", 18), 600)},
        {"TIFF first directory at 2", WalkTiff, bytes("II*\0\x02\0\0\0"sv, 600)},
        {"PSD with no channels", WalkPsd, bytes("8BPS\0\x01\0\0\0\0\0\0\0\0"sv, 600)},
        {"gzip whose deflate data is wrong", WalkGzip, bytes("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFF\xFF"sv, 600)},
        {"tar of zeros", WalkTar, bytes(""sv, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> b = c.bytes;
        if (c.walk == WalkTar) std::fill(b.begin(), b.end(), 0);
        MemoryReader reader(ByteView(b.data(), b.size()));
        EXPECT_EQ(c.walk(reader).verdict, Verdict::kBroken);
    }
}

// Sizes that point backwards or are zero end a walk instead of looping.
TEST(StructureWalks, ZeroAndBackwardSizesStop) {
    using namespace signature::ends;
    using namespace std::string_view_literals;
    std::vector<unsigned char> iso(4096, 0);
    const std::string_view head = "\0\0\0\x10" "ftypisom\0\0\0\0" "\0\0\x04\x4C" "moov"sv;  // 1100 bytes
    const std::string_view bad = "\0\0\0\x01" "mdat" "\0\0\0\0\0\0\0\x04"sv;  // 64-bit size below its header
    std::copy(head.begin(), head.end(), iso.begin());
    std::copy(bad.begin(), bad.end(), iso.begin() + 1116);
    MemoryReader isoReader(ByteView(iso.data(), iso.size()));
    const WalkEnd isoEnd = WalkIsoMedia(isoReader);
    EXPECT_EQ(isoEnd.verdict, Verdict::kEnd);
    EXPECT_EQ(isoEnd.end, 1116u);
    // The same within the first kilobyte: the start was no such file.
    std::copy(bad.begin(), bad.end(), iso.begin() + 16);
    MemoryReader earlyReader(ByteView(iso.data(), iso.size()));
    EXPECT_EQ(WalkIsoMedia(earlyReader).verdict, Verdict::kBroken);

    // A TIFF whose directory names itself as the next one.
    std::vector<unsigned char> tiff(512, 0);
    const std::string_view t = "II*\0\x08\0\0\0\x01\0\x00\x01\x03\0\x01\0\0\0\x10\0\0\0\x08\0\0\0"sv;
    std::copy(t.begin(), t.end(), tiff.begin());
    MemoryReader tiffReader(ByteView(tiff.data(), tiff.size()));
    const WalkEnd tiffEnd = WalkTiff(tiffReader);
    EXPECT_EQ(tiffEnd.verdict, Verdict::kEnd);
    EXPECT_EQ(tiffEnd.end, 26u);
}

}  // namespace
}  // namespace sl::test
