// Copying a stretch of the target into a new file: in the kernel from an
// image file, by reads from any other source; the same bytes either way,
// a cancel seen within one block, bad sectors told as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "scanlog/FoundFileData.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

struct Copy {
    int reports = 0;
    int cancelAt = -1;  // answer CancelCode at this report
    int lastPercent = -1;
    int error = 0;
    std::vector<int> percents;
    static int Progress(void* self, int percent, int, int error, const std::string&) {
        auto* c = static_cast<Copy*>(self);
        ++c->reports;
        c->percents.push_back(percent);
        c->lastPercent = percent;
        if (error != 0) c->error = error;
        return c->reports == c->cancelAt ? CancelCode : 0;
    }
};

// The stretch from sector 3 on, size bytes, as a carved file's stream.
FoundDataStream StretchOf(DiskReader& reader, std::uint64_t size, std::uint64_t* failedAt) {
    return [&reader, size, failedAt](FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                                     void* progressContext) {
        std::uint64_t done = 0;
        return StreamTargetBytes(reader, 512, 3, size, sink, sinkContext, progress, progressContext, size, &done,
                                 failedAt);
    };
}

// The same stretch as one run of 4 KiB clusters.
FoundDataStream RunOf(DiskReader& reader, std::uint64_t size, std::uint64_t* failedAt) {
    return [&reader, size, failedAt](FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                                     void* progressContext) {
        std::uint64_t done = 0;
        return StreamTargetRun(reader, 512, 3, size, 4096, sink, sinkContext, progress, progressContext, size, &done,
                               failedAt);
    };
}

class StreamedCopy : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 random(19);
        bytes_.resize(12 << 20);
        for (auto& b : bytes_) b = static_cast<unsigned char>(random());
        image_ = dir_.File("target.img");
        test::WriteBytes(image_, bytes_);
    }
    // Readers of the same bytes: the image file (the kernel copies), and the
    // bytes in memory (read and written).
    std::vector<std::unique_ptr<DiskReader>> Readers() {
        std::vector<std::unique_ptr<DiskReader>> readers;
        readers.push_back(std::make_unique<DiskReader>());
        EXPECT_EQ(OpenImageReader(image_, readers.back().get()), 0);
        EXPECT_NE(readers.back()->handle->PlainFile(), nullptr);
        readers.push_back(std::make_unique<DiskReader>());
        EXPECT_EQ(OpenSourceReader(std::make_shared<MemorySource>(bytes_), readers.back().get()), 0);
        EXPECT_EQ(readers.back()->handle->PlainFile(), nullptr);
        return readers;
    }
    std::vector<unsigned char> Expected(std::uint64_t size) const {
        return {bytes_.begin() + 3 * 512, bytes_.begin() + 3 * 512 + static_cast<std::ptrdiff_t>(size)};
    }
    test::TempDir dir_;
    std::string image_;
    std::vector<unsigned char> bytes_;
};

TEST_F(StreamedCopy, SameBytesFromAnImageFileAndFromMemory) {
    int n = 0;
    for (auto& reader : Readers()) {
        for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{511}, std::uint64_t{(9 << 20) + 100}}) {
            const std::string out = dir_.File("out" + std::to_string(n++));
            Copy copy;
            std::uint64_t failedAt = 0;
            ASSERT_EQ(CopyFoundFile(StretchOf(*reader, size, &failedAt), out, &Copy::Progress, &copy), 0);
            EXPECT_EQ(failedAt, UINT64_MAX);
            EXPECT_EQ(copy.lastPercent, 100);
            EXPECT_EQ(test::ReadBytes(out), Expected(size)) << size;
        }
    }
}

// A cancel answered at the first report stops the copy there: no more than
// one block (4 MiB in the kernel, 1 MiB by reads) was written, so on any
// disk the cancel takes effect within the time of one block.
TEST_F(StreamedCopy, ACancelStopsWithinOneBlock) {
    const std::uint64_t size = 11 << 20;
    int n = 0;
    for (auto& reader : Readers()) {
        const bool kernel = reader->handle->PlainFile() != nullptr;
        const std::string out = dir_.File("cancelled" + std::to_string(n++));
        Copy copy;
        copy.cancelAt = 1;
        std::uint64_t failedAt = 0;
        EXPECT_EQ(CopyFoundFile(StretchOf(*reader, size, &failedAt), out, &Copy::Progress, &copy), CancelCode);
        EXPECT_EQ(copy.reports, 1);
        const auto kept = test::ReadBytes(out);
        EXPECT_GT(kept.size(), 0u);
        EXPECT_LE(kept.size(), kernel ? 4u << 20 : 1u << 20);
        EXPECT_EQ(kept, Expected(kept.size()));

        Copy counted;
        ASSERT_EQ(CopyFoundFile(StretchOf(*reader, size, &failedAt), out + "-whole", &Copy::Progress, &counted), 0);
        EXPECT_GE(counted.reports, kernel ? 3 : 11) << "a report after every block";
    }
}

// Bad sectors: what arrived before the first is kept, the copy ends with
// the read error and says where it failed.
TEST_F(StreamedCopy, ABadSectorEndsTheCopyWithWhatArrived) {
    auto file = std::make_shared<MemorySource>(bytes_);
    for (std::uint64_t bad : {std::uint64_t{3}, std::uint64_t{3 + 128}, std::uint64_t{3 + 2048 + 77}}) {
        DiskReader reader;
        ASSERT_EQ(OpenSourceReader(std::make_shared<FaultySource>(file, std::set<std::uint64_t>{bad}), &reader), 0);
        const std::string out = dir_.File("bad" + std::to_string(bad));
        Copy copy;
        std::uint64_t failedAt = 0;
        EXPECT_EQ(CopyFoundFile(StretchOf(reader, 3 << 20, &failedAt), out, &Copy::Progress, &copy),
                  kErrorReadFault);
        EXPECT_EQ(failedAt, (bad - 3) * 512);
        EXPECT_EQ(copy.error, kErrorReadFault);
        if (bad == 3) {
            EXPECT_FALSE(PathExists(out)) << "nothing copied leaves no file";
        } else {
            EXPECT_EQ(test::ReadBytes(out), Expected((bad - 3) * 512));
        }
    }
}

// A run of many clusters is told after its first cluster, then as its
// percent moves and after each block, never once a cluster; a bad sector
// keeps the whole clusters before it and says where the next one starts.
TEST_F(StreamedCopy, ARunIsToldAsItsPercentMovesAndFailsOnAClusterBoundary) {
    const std::uint64_t size = (3 << 20) + 1000;
    int n = 0;
    for (auto& reader : Readers()) {
        const std::string out = dir_.File("run" + std::to_string(n++));
        Copy copy;
        std::uint64_t failedAt = 0;
        ASSERT_EQ(CopyFoundFile(RunOf(*reader, size, &failedAt), out, &Copy::Progress, &copy), 0);
        EXPECT_EQ(test::ReadBytes(out), Expected(size));
        ASSERT_FALSE(copy.percents.empty());
        EXPECT_EQ(copy.percents.front(), 0);
        EXPECT_EQ(copy.percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(copy.percents.begin(), copy.percents.end()));
        EXPECT_LE(copy.percents.size(), 101u + 4u) << "a report per percent and per block";
        EXPECT_GE(copy.percents.size(), 101u);
    }
    auto file = std::make_shared<MemorySource>(bytes_);
    DiskReader reader;
    const std::uint64_t bad = 3 + 8 * 300 + 5;  // inside the 301st cluster
    ASSERT_EQ(OpenSourceReader(std::make_shared<FaultySource>(file, std::set<std::uint64_t>{bad}), &reader), 0);
    const std::string out = dir_.File("run-bad");
    Copy copy;
    std::uint64_t failedAt = 0;
    EXPECT_EQ(CopyFoundFile(RunOf(reader, size, &failedAt), out, &Copy::Progress, &copy), kErrorReadFault);
    EXPECT_EQ(failedAt, 300u * 4096);
    EXPECT_EQ(test::ReadBytes(out), Expected(300 * 4096));
}

}  // namespace
}  // namespace sl
