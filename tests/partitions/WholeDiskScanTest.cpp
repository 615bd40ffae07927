// The quick scan of an image of a whole disk: each partition by the engine of
// its file system, results under one folder per partition.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "deepscan/CPartitionedRecovery.h"
#include "deepscan/EngineFactory.h"
#include "platform/Errors.h"
#include "scanlog/SavedScanRegistry.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// Deleted files of a partition's manifest: path -> sha256.
std::map<std::string, std::string> Deleted(const std::string& manifest) {
    std::map<std::string, std::string> files;
    for (const auto& line : test::ReadManifest(test::FixturePath("partition-disks/" + manifest))) {
        // Entries in other states are skipped, and a path listed twice keeps its last digest. The
        // size of the map is therefore a count of distinct deleted files, which the tests compare
        // with what the engine reports.
        if (line.state == "deleted") files[line.path] = line.digest;
    }
    return files;
}

// Each image is scanned, its result tree is flattened into a map from path to record, and the
// manifests are looked up in that map. The lookups prove that nothing is missing, and the equal
// totals afterwards prove that nothing extra was found.
TEST(WholeDiskQuickScan, EveryDeletedFileOfEveryPartitionComesBackUnderItsPartition) {
    struct Case {
        const char* disk;
        std::vector<std::pair<std::string, std::string>> partitions;  // folder, manifest
    };
    // The damaged and the zeroed image have no manifests of their own. They are held to those of
    // gpt-disk.img and mbr-disk.img, so the same files must come back. On the zeroed disk the
    // folder names differ: volumes are numbered 1 to 3 as found, where the table had 1, 5 and 6.
    const std::vector<Case> cases = {
        {"mbr-disk.img",
         {{"Partition 1 (FAT)", "mbr-disk.img.p1.manifest"},
          {"Partition 5 (NTFS)", "mbr-disk.img.p5.manifest"},
          {"Partition 6 (exFAT)", "mbr-disk.img.p6.manifest"}}},
        {"gpt-disk-damaged.img",
         {{"Partition 1 (FAT)", "gpt-disk.img.p1.manifest"},
          {"Partition 2 (NTFS)", "gpt-disk.img.p2.manifest"},
          {"Partition 3 (exFAT)", "gpt-disk.img.p3.manifest"}}},
        // No table at all: the volumes are found by their boot sectors.
        {"mbr-disk-zeroed.img",
         {{"Found volume 1 (FAT)", "mbr-disk.img.p1.manifest"},
          {"Found volume 2 (NTFS)", "mbr-disk.img.p5.manifest"},
          {"Found volume 3 (exFAT)", "mbr-disk.img.p6.manifest"}}},
    };
    test::TempDir dir;
    // Counts on across the cases, because they share one temporary folder and a recovered file
    // must not land on an earlier name.
    int n = 0;
    for (const Case& c : cases) {
        // As the scan job does: each target's logs in a folder of their own.
        test::TestSession().Registry().BeginNewScan();
        auto engine = CreateImageEngine(test::FixturePath(std::string("partition-disks/") + c.disk), kFirstImageNumber,
                                        kScanKindQuick, test::SharedTestSession());
        ASSERT_NE(engine, nullptr) << c.disk;
        // The cast fails if the factory picked an engine for a single file system, which could
        // still scan but would give no partition folders.
        ASSERT_NE(dynamic_cast<CPartitionedRecovery*>(engine.get()), nullptr) << c.disk;
        ASSERT_EQ(engine->Scan(nullptr), 0);
        // Walk the tree: "/Partition 1 (FAT)/Docs/draft fat32.txt".
        std::map<std::string, ScanLogRecord> files;
        // Each entry holds the parent's path, the record, and the level to pass when listing that
        // record's children. The root itself is listed with a null record and level 0, so its
        // entries start at level 1.
        std::deque<std::tuple<std::string, ScanLogRecord, int>> folders;
        std::vector<ScanLogRecord> root;
        ASSERT_EQ(engine->ListChildren(nullptr, 0, root), 0);
        for (const auto& r : root) folders.emplace_back("", r, 1);
        while (!folders.empty()) {
            // The binding copies the tuple, so the three parts stay valid after pop_front destroys
            // the queue's element.
            auto [parent, record, level] = folders.front();
            folders.pop_front();
            const std::string path = parent + "/" + std::string(record.Name());
            if (record.isFolder == 0) {
                files[path] = record;
                continue;
            }
            std::vector<ScanLogRecord> children;
            ASSERT_EQ(engine->ListChildren(&record, level, children), 0);
            for (const auto& child : children) folders.emplace_back(path, child, level + 1);
        }
        std::size_t wanted = 0;
        for (const auto& [folder, manifest] : c.partitions) {
            for (const auto& [path, sha] : Deleted(manifest)) {
                ++wanted;
                // Manifest paths begin with a slash, so nothing is put between folder and path:
                // "Partition 1 (FAT)" and "/Docs/draft fat32.txt" give the key built by the walk
                // above.
                const auto it = files.find("/" + folder + path);
                ASSERT_NE(it, files.end()) << c.disk << " " << folder << path;
                std::string full;
                EXPECT_EQ(engine->GetFullPath(it->second, &full), 0);
                // rfind with position 0 can match just at the start, so this tests for a prefix.
                // GetFullPath uses backslashes and has no leading separator, unlike the keys of
                // the map.
                EXPECT_EQ(full.rfind(folder + "\\", 0), 0u) << full;
                const std::string out = dir.File("f" + std::to_string(n++));
                ASSERT_EQ(engine->Recover(&it->second, out, 0), 0) << path;
                EXPECT_EQ(test::Sha256Hex(test::ReadBytes(out)), sha) << c.disk << " " << folder << path;
            }
        }
        // All wanted paths were found under distinct keys, so an equal size leaves no room for a
        // file the manifests do not list.
        EXPECT_EQ(files.size(), wanted) << c.disk;
        std::uint32_t count = 0;
        EXPECT_EQ(engine->CountFiles(nullptr, 0, &count), 0);
        EXPECT_EQ(count, wanted);
        std::vector<ScanLogRecord> found;
        // Search answers 1 when it has found something, whereas the other calls here answer 0 for
        // success. The pattern joins three extensions and must match all the deleted files.
        EXPECT_EQ(engine->Search(".txt.jpg.bin", found), 1);
        EXPECT_EQ(found.size(), wanted);
        // A partition's folder copies out whole.
        const std::string tree = dir.File("tree" + std::to_string(n++));
        // Relies on the root being listed in partition order: the last entry is the exFAT volume
        // in each case, and the folder name checked below exists there.
        ASSERT_EQ(engine->Recover(&root.back(), tree, 0), 0);
        EXPECT_FALSE(test::ReadBytes(tree + "/Old Folder exfat/Sub Folder/old b.txt").empty()) << c.disk;
    }
}

TEST(WholeDiskFullScan, EachPartitionsEngineFirstThenOnlyTheDisksFreeSpaceIsSwept) {
    test::TestSession().Registry().BeginNewScan();
    const std::string disk = test::FixturePath("partition-disks/mbr-disk.img");
    // The map the sweep gets: the gaps between partitions and each one's free clusters.
    CPartitionedRecovery partitions(test::SharedTestSession(), kScanKindQuick);
    // The order matters: the image is opened, then the map is built, and the extents are read from
    // that map.
    ASSERT_EQ(partitions.OpenImage(disk, kFirstImageNumber), 0);
    ASSERT_EQ(partitions.BuildAllocationMap(), 0);
    std::uint64_t position = 0, length = 0, free = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    // position is both input and output: the search starts there, and the call replaces it with
    // the start of the run it found. Adding the length moves past that run; without it the same
    // run would come back forever.
    while (partitions.NextUnallocatedExtent(&position, &length) == 1 && length > 0) {
        runs.emplace_back(position, length);
        free += length;
        position += length;
    }
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{2048}));  // before the first partition
    EXPECT_EQ(runs.back().first + runs.back().second, 196608u);                       // to the disk's end
    // The runs begin at 0 and reach the disk's end, so a sum below the whole size shows that space
    // in use was left out between them.
    EXPECT_LT(free, 196608u);
    // Runs are half-open. The first one, 0 with length 2048, stops just short of the boot sector
    // at 2048, so it passes.
    for (const auto& [start, count] : runs) {
        // Never a boot sector of a volume: those are in use.
        for (std::uint64_t boot : {2048u, 77824u, 112640u}) EXPECT_FALSE(boot >= start && boot < start + count) << boot;
    }

    auto engine = CreateImageEngine(disk, kFirstImageNumber, kScanKindFull, test::SharedTestSession());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::vector<ScanLogRecord> found;
    (void)engine->Search(".txt.jpg.bin", found);
    std::set<std::string> paths;
    for (const ScanLogRecord& r : found) {
        std::string folder;
        (void)engine->GetFullPath(r, &folder);
        // The name is appended without a separator, so the folder has to end in a backslash for
        // the comparison below to match.
        paths.insert(folder + std::string(r.Name()));
    }
    for (const auto& [prefix, manifest] : std::vector<std::pair<std::string, std::string>>{
             {"Partition 1 (FAT)", "mbr-disk.img.p1.manifest"},
             {"Partition 5 (NTFS)", "mbr-disk.img.p5.manifest"},
             {"Partition 6 (exFAT)", "mbr-disk.img.p6.manifest"}}) {
        // Tests for presence alone: the sweep of free space may add finds of its own, so the total
        // is not compared here.
        for (const auto& [path, sha] : Deleted(manifest)) {
            std::string shown = prefix + path;
            std::replace(shown.begin(), shown.end(), '/', '\\');
            EXPECT_EQ(paths.count(shown), 1u) << shown;
        }
    }
}

TEST(WholeDiskQuickScan, ATargetWithoutTableOrVolumeHasNoQuickEngine) {
    test::TempDir dir;
    const std::string zeros = dir.File("zeros.img");
    // 4 MiB of zeros hold neither a partition table nor a boot sector, and the factory reports
    // that with a null engine.
    test::WriteBytes(zeros, std::vector<unsigned char>(4 << 20, 0));
    EXPECT_EQ(CreateImageEngine(zeros, kFirstImageNumber, kScanKindQuick, test::SharedTestSession()), nullptr);
}

}  // namespace
}  // namespace sl
