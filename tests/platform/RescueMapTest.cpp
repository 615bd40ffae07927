/*
 * Tests the map that records which parts of a disk copy were read, and the sources that read
 * images and devices. Marks change the state of byte ranges, the map keeps them as sorted runs,
 * and text in the format of GNU ddrescue carries it to disk and back. OpenImageSource looks for a
 * map beside the image and, when there is one, fails reads wherever the map is not finished. The
 * last tests read a regular file and a loop device through DirectDeviceSource.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "platform/RescueMap.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// Writes each run as position, plus sign, size and state character, so "0+2000+ " means 2000
// finished bytes from 0. The cast works because the states have the map file's characters as their
// values.
std::string RunsText(const RescueMap& map) {
    std::string text;
    for (const auto& [pos, run] : map.Runs()) {
        text += std::to_string(pos) + "+" + std::to_string(run.first) + static_cast<char>(run.second) + " ";
    }
    return text;
}

TEST(RescueMap, MarksSplitAndMergeRunsAndKeepTheTotals) {
    RescueMap map(10000);
    map.Mark({1000, 500}, RescueState::kFinished);
    map.Mark({1500, 500}, RescueState::kFinished);
    // Touches the run from 1000 to 2000, which the first two marks had already formed, so all
    // three become one run of 2000.
    map.Mark({0, 1000}, RescueState::kFinished);
    EXPECT_EQ(RunsText(map), "0+2000+ 2000+8000? ");
    // Falls inside the finished run and splits it in three: 1200 bytes before, the 100 bad ones,
    // and 700 after.
    map.Mark({1200, 100}, RescueState::kBadSector);
    map.Mark({9000, 5000}, RescueState::kNonTrimmed);  // clipped at the end
    EXPECT_EQ(RunsText(map), "0+1200+ 1200+100- 1300+700+ 2000+7000? 9000+1000* ");
    // 1200 + 700 bytes are good. The untried total counts the 7000 non-tried bytes together with
    // the 1000 non-trimmed ones.
    EXPECT_EQ(map.Totals().good, 1900u);
    EXPECT_EQ(map.Totals().bad, 100u);
    EXPECT_EQ(map.Totals().untried, 8000u);
    // With the bad piece finished, the three runs must join again. Otherwise a long rescue would
    // leave the map in ever more pieces.
    map.Mark({1200, 100}, RescueState::kFinished);
    EXPECT_EQ(RunsText(map), "0+2000+ 2000+7000? 9000+1000* ");

    EXPECT_EQ(map.NextOf(RescueState::kNonTried, 2500).pos, 2500u);
    // The start lies inside the run from 2000 to 9000, so the rest of that run is returned: 9000 -
    // 2500 = 6500.
    EXPECT_EQ(map.NextOf(RescueState::kNonTried, 2500).size, 6500u);
    EXPECT_TRUE(map.NextOf(RescueState::kBadSector, 0).Empty());
    EXPECT_EQ(map.PrevOf(RescueState::kFinished, 9500).End(), 2000u);
    // Looking back from 9500 cuts the run that begins at 9000 to the 500 bytes before that
    // position.
    EXPECT_EQ(map.PrevOf(RescueState::kNonTrimmed, 9500).size, 500u);
    // A range that is finished throughout yields its own end. The third check shows the limit: the
    // finished run goes on to 2000, but the answer stops at 100 + 1800 = 1900.
    EXPECT_EQ(map.FirstUnfinished({100, 1000}), 1100u);
    EXPECT_EQ(map.FirstUnfinished({100, 1900}), 2000u);
    EXPECT_EQ(map.FirstUnfinished({100, 1800}), 1900u);

    Range range;
    // Adding 11 would wrap past the largest value, while adding 10 lands exactly on it and is
    // allowed.
    EXPECT_FALSE(Range::Make(UINT64_MAX - 10, 11, &range));
    EXPECT_TRUE(Range::Make(UINT64_MAX - 10, 10, &range));
}

TEST(RescueMap, TextRoundTripsAndReadsMapsWrittenByDdrescue) {
    RescueMap map(0x100000);
    // The difference is 0x100000, the whole map, so the bad sector marked next cuts a hole into
    // one finished run.
    map.Mark({0, 0x117000 - 0x17000}, RescueState::kFinished);
    map.Mark({0x20000, 0x200}, RescueState::kBadSector);
    map.currentPos = 0x20000;
    map.phase = RescuePhase::kScraping;
    map.pass = 1;
    RescueMap back;
    std::string message;
    // The comment has two lines, and the second must also be written as a comment or the parser
    // would take it for the status line. A source size of 0 sets no limit on the map's length.
    ASSERT_EQ(RescueMap::Parse(map.Format("made by a test\nsecond line"), 0, &back, &message), kErrorSuccess)
        << message;
    EXPECT_EQ(RunsText(back), RunsText(map));
    EXPECT_EQ(back.currentPos, 0x20000u);
    EXPECT_EQ(back.phase, RescuePhase::kScraping);

    // What GNU ddrescue 1.27 writes (a status line with the pass, comments).
    const std::string ddrescue =
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue /dev/sdb disk.img disk.map\n"
        "# Start time:   2026-12-18 10:00:00\n"
        "# current_pos  current_status  current_pass\n"
        "0x00120000     ?               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x00117000  +\n"
        "0x00117000  0x00000200  -\n"
        "0x00117200  0x00001000  /\n"
        "0x00118200  0x00007E00  *\n";
    // The blocks end at 0x118200 + 0x7E00 = 0x120000, or 1179648. The source has 0x200000 bytes,
    // so the missing 917504 are added as a non-tried run.
    ASSERT_EQ(RescueMap::Parse(ddrescue, 0x200000, &back, &message), kErrorSuccess) << message;
    EXPECT_EQ(RunsText(back), "0+1142784+ 1142784+512- 1143296+4096/ 1147392+32256* 1179648+917504? ");
    // Non-trimmed and non-scraped bytes count as untried, since they may still be read; the 512
    // bytes marked "-" are left out.
    EXPECT_EQ(back.Totals().untried, 4096u + 32256u + 917504u);
}

TEST(RescueMap, RefusesMalformedMapsWithTheLine) {
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"", "no status line"},
        {"# only comments\n", "no status line"},
        {"0x0 X\n", "line 1: the status line"},
        {"0 ?\n0x0 0x200 +\n0x300 0x200 -\n", "line 3: the block begins at 0x300, not at 0x200"},
        {"0 ?\n0x200 0x200 +\n", "line 2: the block begins at 0x200, not at 0x0"},
        {"0 ?\n0x0 0x0 +\n", "size is 0"},
        {"0 ?\n0x0 0xFFFFFFFFFFFFFFFF +\n0xFFFFFFFFFFFFFFFF 0x2 +\n", "too large"},
        {"0 ?\n0x0 0x200 x\n", "status one of"},
        {"0 ?\n0x0 0x200\n", "pos size status"},
        {"0 ?\n0x0 0x1zz +\n", "pos size status"},
        {"0 ?\n0x0 0x99999999999999999999 +\n", "pos size status"},
        {"0 ?\n0x0 0x2000 +\n", "more than the 0x1000 of the source"},
    };
    // Lines are counted from 1 with the status line included. Blocks must follow each other
    // without a gap, starting at 0. The row with the overflowing end must report "too large"
    // although it also exceeds the 0x1000 bytes of the source, and a number that does not fit in
    // 64 bits counts as badly formed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RescueMap map;
        std::string message;
        EXPECT_EQ(RescueMap::Parse(c.text, 0x1000, &map, &message), kErrorInvalidData);
        EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    }
}

TEST(RescueMap, SavesAtomicallyKeepingThePreviousMap) {
    test::TempDir dir;
    const std::string path = dir.File("disk.img.map");
    RescueMap first(4096);
    ASSERT_EQ(SaveRescueMap(first, path, "first"), kErrorSuccess);
    // The first save has no earlier map to keep, so no backup may appear.
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    RescueMap second(4096);
    second.Mark({0, 512}, RescueState::kFinished);
    ASSERT_EQ(SaveRescueMap(second, path, "second"), kErrorSuccess);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    RescueMap loaded;
    std::string message;
    ASSERT_EQ(LoadRescueMap(path, 4096, &loaded, &message), kErrorSuccess) << message;
    EXPECT_EQ(loaded.Totals().good, 512u);
    // The backup is the map of the first save, in which nothing was finished yet.
    ASSERT_EQ(LoadRescueMap(path + ".bak", 4096, &loaded, &message), kErrorSuccess) << message;
    EXPECT_EQ(loaded.Totals().good, 0u);
    EXPECT_EQ(LoadRescueMap(dir.File("none.map"), 4096, &loaded, &message), kErrorFileNotFound);
}

TEST(MappedSource, ImageReadsFailWhereTheMapIsNotFinished) {
    test::TempDir dir;
    std::vector<unsigned char> bytes(8192);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    const std::string image = dir.File("disk.img");
    test::WriteBytes(image, bytes);
    int error = 0;
    // Without a map the image is read as it is.
    auto plain = OpenImageSource(image, &error);
    ASSERT_TRUE(plain);
    // With no map beside the image, the source is not wrapped and reads are not restricted.
    EXPECT_EQ(dynamic_cast<MappedSource*>(plain.get()), nullptr);

    RescueMap map(8192);
    map.Mark({0, 2048}, RescueState::kFinished);
    map.Mark({2048, 512}, RescueState::kBadSector);
    map.Mark({2560, 4096}, RescueState::kFinished);  // 6656.. stays non-tried
    ASSERT_EQ(SaveRescueMap(map, RescueMapPathOf(image), "test"), kErrorSuccess);
    auto source = OpenImageSource(image, &error);
    ASSERT_TRUE(source) << error;
    std::vector<unsigned char> out(8192);
    std::size_t got = 0;
    EXPECT_EQ(source->ReadAt(1024, out.data(), 1024, &got), kErrorSuccess);
    EXPECT_EQ(got, 1024u);
    // The read covers 1024 to 3072 and meets the bad sector at 2048. The 1024 bytes before it are
    // still delivered along with the error, so callers must look at got even on failure.
    EXPECT_EQ(source->ReadAt(1024, out.data(), 2048, &got), kErrorIoDevice);
    EXPECT_EQ(got, 1024u);
    EXPECT_EQ(out[0], bytes[1024]);
    EXPECT_EQ(source->ReadAt(2048, out.data(), 1, &got), kErrorIoDevice);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(source->ReadAt(2560, out.data(), 4096, &got), kErrorSuccess);
    EXPECT_EQ(source->ReadAt(6000, out.data(), 1000, &got), kErrorIoDevice);
    // The finished part ends at 2048 + 512 + 4096 = 6656, which leaves 656 bytes from 6000.
    EXPECT_EQ(got, 656u);

    // The map of a copy cancelled before the image reached its length is
    // longer than the image; one shorter leaves the rest unreadable.
    RescueMap longer(16384);
    longer.Mark({0, 16384}, RescueState::kFinished);
    ASSERT_EQ(SaveRescueMap(longer, RescueMapPathOf(image), "test"), kErrorSuccess);
    source = OpenImageSource(image, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->ReadAt(0, out.data(), 8192, &got), kErrorSuccess);
    RescueMap shorter(4096);
    shorter.Mark({0, 4096}, RescueState::kFinished);
    // The 4096 bytes that the map does not cover count as unfinished.
    EXPECT_EQ(UnfinishedBytes(shorter, 8192), 4096u);
    ASSERT_EQ(SaveRescueMap(shorter, RescueMapPathOf(image), "test"), kErrorSuccess);
    source = OpenImageSource(image, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->ReadAt(0, out.data(), 8192, &got), kErrorIoDevice);
    EXPECT_EQ(got, 4096u);

    // A broken map fails the open, saying why, rather than being ignored.
    test::WriteBytes(RescueMapPathOf(image), {'x', '\n'});
    std::string message;
    EXPECT_FALSE(OpenImageSource(image, &error, &message));
    EXPECT_EQ(error, kErrorInvalidData);
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
}

TEST(DirectDeviceSource, RegularFilesAreReadThroughThePageCache) {
    test::TempDir dir;
    std::vector<unsigned char> bytes(5000, 0x5A);
    const std::string path = dir.File("file.img");
    test::WriteBytes(path, bytes);
    int error = 0;
    auto source = DirectDeviceSource::Open(path, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_FALSE(source->Direct());
    std::vector<unsigned char> out(100);
    std::size_t got = 0;
    EXPECT_EQ(source->ReadAt(4950, out.data(), out.size(), &got), kErrorSuccess);
    // The file ends at 5000, so 50 of the 100 bytes exist. A short read at the end is a success,
    // unlike one cut off by a bad area.
    EXPECT_EQ(got, 50u);
}

// A read-only loop device over a file, detached again at the end; empty when
// this machine gives none (not root, no loop devices).
class LoopDevice {
public:
    // Each failure returns with an empty path, which tells the test to skip itself. With --show,
    // losetup prints the name of the device it attached, and that line becomes the path once its
    // newline is stripped.
    LoopDevice(const std::string& file, int sectorSize) {
        if (::geteuid() != 0) return;
        const std::string command = "losetup --find --show --read-only --sector-size " + std::to_string(sectorSize) +
                                    " '" + file + "' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) path_ = line;
        ::pclose(pipe);
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
    }
    ~LoopDevice() {
        // An empty path means nothing was attached, so there is nothing to detach.
        if (!path_.empty()) (void)std::system(("losetup -d '" + path_ + "' 2>/dev/null").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(DirectDeviceSource, BlockDevicesReadDirectlyAtAnyOffset) {
    test::TempDir dir;
    std::vector<unsigned char> bytes(3 << 20);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(9);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const std::string path = dir.File("disk.img");
    test::WriteBytes(path, bytes);
    // Declared before the source, so the source is destroyed first and the device is no longer
    // open through it when it is detached.
    LoopDevice loop(path, 4096);
    if (loop.path().empty()) GTEST_SKIP() << "no loop device here (needs root and losetup)";
    int error = 0;
    auto source = DirectDeviceSource::Open(loop.path(), &error);
    ASSERT_TRUE(source) << error;
    EXPECT_TRUE(source->Direct());
    ASSERT_EQ(source->Size(), bytes.size());
    // Unaligned starts and lengths, a read across the aligned buffer's end,
    // and one past the end of the device.
    const std::pair<std::uint64_t, std::size_t> reads[] = {
        {0, 512}, {1000, 5000}, {4095, 2}, {(1 << 20) - 100, (1 << 20) + 300}, {bytes.size() - 10, 100}};
    // Direct reads need whole 4096-byte sectors, so the source has to read around these requests
    // and copy out the wanted part. The 2 bytes at 4095 straddle two sectors, and the fourth read
    // runs from 100 bytes before 1 MiB to 200 past 2 MiB.
    for (const auto& [offset, count] : reads) {
        SCOPED_TRACE(offset);
        std::vector<unsigned char> out(count);
        std::size_t got = 0;
        ASSERT_EQ(source->ReadAt(offset, out.data(), count, &got), kErrorSuccess);
        // The last request starts 10 bytes before the end, so 10 of its 100 bytes are expected.
        const std::size_t want = std::min<std::size_t>(count, bytes.size() - offset);
        ASSERT_EQ(got, want);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                               bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
}

}  // namespace
}  // namespace sl
