/*
 * Copies images from a temporary file, from a source with a bad sector and from a disk in a fake
 * device tree, then compares the written bytes with the source. The fixture writes 1000 random
 * sectors and opens a reader on them; each test passes that reader, or one of its own, with a job
 * and a new output path to the copy. The job is the shared state: its clock and progress callback
 * go in, its sector count and totals come out. A nonzero return from the callback ends the copy.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "core/IFileRecoveryParse.h"
#include "disks/FakeDiskTree.h"
#include "disks/ImageCopy.h"
#include "platform/RescueMap.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"

namespace sl {
namespace {

// The fixed seed gives the same bytes on every run, so a failing comparison can be repeated.
std::vector<unsigned char> RandomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

struct Report {
    int percent;
    std::uint64_t done;
    std::uint64_t total;
    int remaining;
};

// A job whose clock moves one second per look, recording every report.
struct RecordingJob {
    // Both callbacks capture this, so a RecordingJob must stay where it was built; a copy's
    // callbacks would still write to the first object.
    RecordingJob() {
        job.clockMs = [this] { return (ticks++) * 1000; };
        job.progressCallback = [this](int percent, std::uint64_t done, std::uint64_t total, int remaining) {
            reports.push_back({percent, done, total, remaining});
            // The report is stored before the comparison, so cancelAt = 2 cancels on the second
            // report and keeps it. The default 0 never matches, as the size is at least 1 here.
            return reports.size() == cancelAt ? CancelCode : 0;
        };
    }
    ImageCopyJob job;
    std::uint64_t ticks = 0;
    std::vector<Report> reports;
    std::size_t cancelAt = 0;
};

class ImageCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        bytes_ = RandomBytes(1000 * 512);
        source_ = dir_.File("source.img");
        test::WriteBytes(source_, bytes_);
        ASSERT_EQ(OpenImageReader(source_, &reader_), kErrorSuccess);
    }
    test::TempDir dir_;
    std::vector<unsigned char> bytes_;
    std::string source_;
    DiskReader reader_;
};

TEST_F(ImageCopy, CopiesInSixtyFourKibStepsWithAnEstimate) {
    RecordingJob recording;
    const std::string out = dir_.File("copy.img");
    // A count of 0 asks for everything from the start sector to the end of the source.
    ASSERT_EQ(CopyReaderToImage(recording.job, reader_, 0, 0, out), kErrorSuccess);
    EXPECT_EQ(test::ReadBytes(out), bytes_);
    EXPECT_EQ(test::ReadBytes(source_), bytes_);
    ASSERT_EQ(recording.reports.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const auto& r = recording.reports[i];
        // A 64 KiB step is 128 sectors. Seven steps make 896, and the eighth brings the last 104.
        EXPECT_EQ(r.done, i < 7 ? 128 * (i + 1) : 1000);
        EXPECT_EQ(r.total, 1000u);
        EXPECT_EQ(r.percent, static_cast<int>(r.done * 100 / 1000));
        // First estimate after 5 s: 327680 bytes in 5 s leave 184320 bytes, 2 s.
        EXPECT_EQ(r.remaining, i < 4 ? -1 : 2);
    }
    EXPECT_EQ(recording.reports.back().percent, 100);
}

TEST_F(ImageCopy, CopiesAPartitionOfTheSource) {
    ImageCopyJob job;
    const std::string out = dir_.File("part.img");
    ASSERT_EQ(CopyReaderToImage(job, reader_, 100, 300, out), kErrorSuccess);
    EXPECT_EQ(test::ReadBytes(out),
              std::vector<unsigned char>(bytes_.begin() + 100 * 512, bytes_.begin() + 400 * 512));
    EXPECT_EQ(job.sectorCount, 300u);
}

TEST_F(ImageCopy, NeverReplacesAFileAndRefusesRangesPastTheEnd) {
    ImageCopyJob job;
    const std::string existing = dir_.File("existing.img");
    test::WriteBytes(existing, {1, 2, 3});
    EXPECT_EQ(CopyReaderToImage(job, reader_, 0, 0, existing), kErrorFileExists);
    EXPECT_EQ(test::ReadBytes(existing), (std::vector<unsigned char>{1, 2, 3}));
    // 900 + 101 ends at sector 1001, one past the source. The refusal must come before the output
    // file is created.
    EXPECT_EQ(CopyReaderToImage(job, reader_, 900, 101, dir_.File("past.img")), kErrorInvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("past.img")));
}

TEST_F(ImageCopy, UnreadableSectorIsSkippedAndMapped) {
    DiskReader faulty;
    auto inner = std::make_shared<MemorySource>(bytes_);
    ASSERT_EQ(OpenSourceReader(std::make_shared<FaultySource>(inner, std::set<std::uint64_t>{300}), &faulty),
              kErrorSuccess);
    RecordingJob recording;
    const std::string out = dir_.File("bad.img");
    // A bad sector doesn't fail the copy: the result is still success, and the loss shows in the
    // totals and the map.
    EXPECT_EQ(CopyReaderToImage(recording.job, faulty, 0, 0, out), kErrorSuccess);
    EXPECT_EQ(recording.job.totals.bad, 512u);
    EXPECT_EQ(recording.job.totals.good, 999u * 512);
    EXPECT_EQ(recording.job.totals.untried, 0u);
    EXPECT_EQ(recording.reports.back().percent, 100);
    auto expected = bytes_;
    std::fill(expected.begin() + 300 * 512, expected.begin() + 301 * 512, 0);
    EXPECT_EQ(test::ReadBytes(out), expected);
    RescueMap map;
    std::string message;
    ASSERT_EQ(LoadRescueMap(out + ".map", 0, &map, &message), kErrorSuccess) << message;
    EXPECT_EQ(map.StateAt(300 * 512), RescueState::kBadSector);
    // One sector exactly: the good sectors that shared its 64 KiB block were recovered and don't
    // count as bad.
    EXPECT_EQ(map.RunAt(300 * 512).size, 512u);
    EXPECT_EQ(map.phase, RescuePhase::kFinished);
}

TEST_F(ImageCopy, CancelStopsAtTheNextReport) {
    RecordingJob recording;
    recording.cancelAt = 2;
    const std::string out = dir_.File("cancelled.img");
    EXPECT_EQ(CopyReaderToImage(recording.job, reader_, 0, 0, out), CancelCode);
    EXPECT_EQ(recording.reports.size(), 2u);
    // Two reports stand for two blocks of 128 sectors. What was written before the cancel stays on
    // disk.
    EXPECT_EQ(std::filesystem::file_size(out), 256u * 512);
}

TEST_F(ImageCopy, FullDestinationFailsTheCopy) {
    // A file size limit makes the destination refuse writes past 100000 bytes.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Without this the first write past the limit would raise SIGXFSZ and kill the test process;
    // ignored, the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Lowering just the soft limit lets the process raise it again afterwards. 100000 falls inside
    // the second 64 KiB block.
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ImageCopyJob job;
    const std::string out = dir_.File("full.img");
    const int result = CopyReaderToImage(job, reader_, 0, 0, out);
    // The limit holds for the whole process, so it is lifted before any check can leave the test.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(result, kErrorSuccess);
    EXPECT_NE(result, CancelCode);
    EXPECT_LE(std::filesystem::file_size(out), 100000u);
    EXPECT_EQ(test::ReadBytes(source_), bytes_);
}

TEST(DiskImageCopy, WholeDiskAndOnePartitionOfTheFixtureDisk) {
    test::FakeDiskTree tree;
    test::FakeDisk disk{"sda", 131072, {{0x06, 2048, 32768}}};
    disk.imageToCopy = test::FixturePath("partitioned-disk.img");
    tree.Add(disk);
    const auto original = test::ReadBytes(disk.imageToCopy);
    ASSERT_EQ(original.size(), 131072u * 512);

    ImageCopyJob job;
    const std::string whole = tree.File("whole.img");
    ASSERT_EQ(CopyDiskToImage(job, 0, 0, 0, whole), kErrorSuccess);
    EXPECT_EQ(job.sectorCount, 131072u);
    EXPECT_TRUE(test::ReadBytes(whole) == original);

    const std::string fat = tree.File("fat.img");
    ASSERT_EQ(CopyDiskToImage(job, 0, 2048, 32768, fat), kErrorSuccess);
    EXPECT_TRUE(test::ReadBytes(fat) == std::vector<unsigned char>(original.begin() + 2048 * 512,
                                                                   original.begin() + (2048 + 32768) * 512));
    EXPECT_EQ(CopyDiskToImage(job, 5, 0, 0, tree.File("none.img")), kErrorFileNotFound);
}

}  // namespace
}  // namespace sl
