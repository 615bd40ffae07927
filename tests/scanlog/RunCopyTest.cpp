// File-system copies read their clusters in runs: the same bytes and the
// same progress from an image file (copied in the kernel) as from any other
// source (read and written), and a bad sector inside a run ends the copy
// just where the cluster-by-cluster copy ended it.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exfat/CFastExfatRecovery.h"
#include "fat/CFastFatRecovery.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using Bytes = std::vector<unsigned char>;

struct Case {
    const char* engine;
    const char* image;
    const char* name;  // the found file's name
    std::uint64_t size;
    const char* sha256;
    // Of a cluster that fails to read, the copy keeps the sectors before the
    // bad one (FAT, NTFS) or none of it (exFAT, this many bytes a cluster).
    std::uint64_t droppedUnit;
    // What the copy went by before it read runs: a cluster, or NTFS's 64 KiB.
    std::uint64_t step;
};

// The percents the step-by-step copy told, each once.
std::vector<int> StepPercents(const Case& c) {
    std::vector<int> percents;
    for (std::uint64_t done = 0; done < c.size;) {
        done = std::min(done + c.step, c.size);
        const int percent = static_cast<int>(done * 100 / c.size);
        if (percents.empty() || percents.back() != percent) percents.push_back(percent);
    }
    return percents;
}

std::unique_ptr<IFileRecoveryParse> Engine(const std::string& kind) {
    test::TestSession().Registry().BeginNewScan();
    if (kind == "fat") return std::make_unique<CFastFatRecovery>(test::SharedTestSession());
    if (kind == "exfat") return std::make_unique<CFastExfatRecovery>(test::SharedTestSession());
    return std::make_unique<CFastNtfsRecovery>(test::SharedTestSession());
}

int Open(IFileRecoveryParse& engine, const std::string& kind, std::shared_ptr<ByteSource> source) {
    if (kind == "fat") return static_cast<CFastFatRecovery&>(engine).OpenSource(std::move(source), 1);
    if (kind == "exfat") return static_cast<CFastExfatRecovery&>(engine).OpenSource(std::move(source), 1);
    return static_cast<CFastNtfsRecovery&>(engine).OpenSource(std::move(source), 1);
}

ScanLogRecord Find(IFileRecoveryParse& engine, const Case& c) {
    std::deque<std::pair<ScanLogRecord, int>> queue;
    std::vector<ScanLogRecord> list;
    EXPECT_EQ(engine.ListChildren(nullptr, 0, list), 0);
    for (const auto& r : list) queue.emplace_back(r, 0);
    while (!queue.empty()) {
        auto [record, level] = queue.front();
        queue.pop_front();
        if (record.isFolder == 0 && (c.name[0] == 0 || record.Name() == c.name) && record.size == c.size) {
            return record;
        }
        if (record.isFolder == 0) continue;
        list.clear();
        (void)engine.ListChildren(&record, level + 1, list);
        for (const auto& r : list) queue.emplace_back(r, level + 1);
    }
    ADD_FAILURE() << c.name << " not found in " << c.image;
    return {};
}

struct Reports {
    std::vector<int> percents;
    static int Copy(void* self, int percent, int, int, const std::string&) {
        static_cast<Reports*>(self)->percents.push_back(percent);
        return 0;
    }
};

struct Outcome {
    int result = -1;
    Bytes bytes;
    std::vector<int> percents;
};

// Scans with the engine opened on source (or on the image file itself when
// source is null) and copies the case's file out.
Outcome Copy(const Case& c, std::shared_ptr<ByteSource> source, const std::string& out) {
    auto engine = Engine(c.engine);
    const std::string image = test::FixturePath(c.image);
    EXPECT_EQ(source ? Open(*engine, c.engine, std::move(source)) : engine->OpenImage(image, 1), 0);
    EXPECT_EQ(engine->Scan(nullptr), 0);
    const ScanLogRecord record = Find(*engine, c);
    Outcome outcome;
    Reports reports;
    engine->SetProgressCallbacks(nullptr, &Reports::Copy, &reports, 100);
    outcome.result = engine->Recover(&record, out, 0);
    if (PathExists(out)) outcome.bytes = test::ReadBytes(out);
    outcome.percents = reports.percents;
    return outcome;
}

class RunCopy : public testing::TestWithParam<Case> {
protected:
    test::TempDir dir_;
};

TEST_P(RunCopy, SameBytesAndProgressInTheKernelAndByReads) {
    const Case& c = GetParam();
    const Outcome kernel = Copy(c, nullptr, dir_.File("kernel"));
    const Outcome read =
        Copy(c, std::make_shared<MemorySource>(test::ReadBytes(test::FixturePath(c.image))), dir_.File("read"));
    EXPECT_EQ(kernel.result, 0);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(test::Sha256Hex(kernel.bytes), c.sha256);
    EXPECT_EQ(test::Sha256Hex(read.bytes), c.sha256);
    // Told after each step where the percent moves, as before less the
    // repeats.
    EXPECT_EQ(kernel.percents, StepPercents(c));
    EXPECT_EQ(read.percents, StepPercents(c));
}

TEST_P(RunCopy, ABadSectorInsideARunEndsTheCopyWhereTheClusterCopyDid) {
    const Case& c = GetParam();
    const Bytes image = test::ReadBytes(test::FixturePath(c.image));
    const Outcome good = Copy(c, std::make_shared<MemorySource>(image), dir_.File("good"));
    ASSERT_EQ(test::Sha256Hex(good.bytes), c.sha256);
    // Bad sectors near the start, in the middle and in the last sector of
    // the file, wherever the image holds those bytes (not the first: the
    // scan reads it to tell where a deleted file starts).
    const std::uint64_t lastSector = (c.size - 1) / 512 * 512;
    for (std::uint64_t at : std::set<std::uint64_t>{512, c.size / 2 / 512 * 512, lastSector}) {
        // Sector-sized pieces of these files are unique in their images.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(512, c.size - at));
        const auto where = std::search(image.begin(), image.end(), good.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       good.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        ASSERT_NE(where, image.end());
        ASSERT_EQ(std::search(where + 1, image.end(), where, where + static_cast<std::ptrdiff_t>(n)), image.end())
            << c.name << " at " << at << " is not unique";
        const auto position = static_cast<std::uint64_t>(where - image.begin());
        ASSERT_EQ(position % 512, 0u) << c.name << " at " << at;
        auto faulty = std::make_shared<FaultySource>(std::make_shared<MemorySource>(image),
                                                     std::set<std::uint64_t>{position / 512});
        (void)TakeCopyStop();
        const Outcome bad = Copy(c, faulty, dir_.File("bad" + std::to_string(at)));
        EXPECT_EQ(bad.result, kErrorReadFault) << at;
        const std::uint64_t kept = at / c.droppedUnit * c.droppedUnit;
        EXPECT_EQ(bad.bytes, Bytes(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(kept)))
            << c.name << " bad at " << at;
        ASSERT_FALSE(bad.percents.empty());
        EXPECT_TRUE(std::is_sorted(bad.percents.begin(), bad.percents.end())) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, RunCopy,
    testing::Values(
        Case{"fat", "fat32.img", "gone root note.txt", 1710,
             "69845f87328d22a68648555d3e15dbf7c4e6ce7d3a75e4cff2ad61aab0b1241e", 512, 512},
        Case{"fat", "recovery-images/fat32-sixty.img", "data 41.bin", 41000,
             "25c82d00ccf85a2a040cbbd8fcf5930d3463748335d7dc2d3c4374519b684779", 512, 512},
        Case{"exfat", "exfat/exfat-main.img", "Fragmentiert – verstreute Cluster.bin", 49152,
             "4de996319603ab9bcd45551f6724b51ce10ad1b0904f4398734b0eafa60501bd", 4096, 4096},
        Case{"exfat", "exfat/exfat-main.img", "zusammenhängend groß.dat", 70000,
             "244e22b52a68339779d0cf0f72e4cfd020cf209e9045043b3b42f308fe4c6b84", 4096, 4096},
        Case{"ntfs", "ntfs-main.img", "deep.bin", 20000,
             "feb5db2543ca706b4ab0688f2ba3ecf6de5348dd8b909242f1cdc177ee1895dd", 512, 65536}),
    [](const auto& param) { return std::string(param.param.engine) + std::to_string(param.index); });

}  // namespace
}  // namespace sl
