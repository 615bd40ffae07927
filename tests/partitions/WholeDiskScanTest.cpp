// The quick scan of an image of a whole disk: each partition by the engine of
// its file system, results under one folder per partition.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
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
    std::ifstream in(test::FixturePath("partition-disks/" + manifest));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string state, path, size, digest;
        std::getline(fields, state, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, digest, '\t');
        if (state == "deleted") files[path] = digest;
    }
    return files;
}

TEST(WholeDiskQuickScan, EveryDeletedFileOfEveryPartitionComesBackUnderItsPartition) {
    struct Case {
        const char* disk;
        std::vector<std::pair<std::string, std::string>> partitions;  // folder, manifest
    };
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
    int n = 0;
    for (const Case& c : cases) {
        // As the scan job does: each target's logs in a folder of their own.
        test::TestSession().Registry().BeginNewScan();
        auto engine = CreateImageEngine(test::FixturePath(std::string("partition-disks/") + c.disk), kFirstImageNumber,
                                        kScanKindQuick, test::SharedTestSession());
        ASSERT_NE(engine, nullptr) << c.disk;
        ASSERT_NE(dynamic_cast<CPartitionedRecovery*>(engine.get()), nullptr) << c.disk;
        ASSERT_EQ(engine->Scan(nullptr), 0);
        // Walk the tree: "/Partition 1 (FAT)/Docs/draft fat32.txt".
        std::map<std::string, ScanLogRecord> files;
        std::deque<std::tuple<std::string, ScanLogRecord, int>> folders;
        std::vector<ScanLogRecord> root;
        ASSERT_EQ(engine->ListChildren(nullptr, 0, root), 0);
        for (const auto& r : root) folders.emplace_back("", r, 1);
        while (!folders.empty()) {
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
                const auto it = files.find("/" + folder + path);
                ASSERT_NE(it, files.end()) << c.disk << " " << folder << path;
                std::string full;
                EXPECT_EQ(engine->GetFullPath(it->second, &full), 0);
                EXPECT_EQ(full.rfind(folder + "\\", 0), 0u) << full;
                const std::string out = dir.File("f" + std::to_string(n++));
                ASSERT_EQ(engine->Recover(&it->second, out, 0), 0) << path;
                EXPECT_EQ(test::Sha256Hex(test::ReadBytes(out)), sha) << c.disk << " " << folder << path;
            }
        }
        EXPECT_EQ(files.size(), wanted) << c.disk;
        std::uint32_t count = 0;
        EXPECT_EQ(engine->CountFiles(nullptr, 0, &count), 0);
        EXPECT_EQ(count, wanted);
        std::vector<ScanLogRecord> found;
        EXPECT_EQ(engine->Search(".txt.jpg.bin", found), 1);
        EXPECT_EQ(found.size(), wanted);
        // A partition's folder copies out whole.
        const std::string tree = dir.File("tree" + std::to_string(n++));
        ASSERT_EQ(engine->Recover(&root.back(), tree, 0), 0);
        EXPECT_FALSE(test::ReadBytes(tree + "/Old Folder exfat/Sub Folder/old b.txt").empty()) << c.disk;
    }
}

TEST(WholeDiskQuickScan, ATargetWithoutTableOrVolumeHasNoQuickEngine) {
    test::TempDir dir;
    const std::string zeros = dir.File("zeros.img");
    test::WriteBytes(zeros, std::vector<unsigned char>(4 << 20, 0));
    EXPECT_EQ(CreateImageEngine(zeros, kFirstImageNumber, kScanKindQuick, test::SharedTestSession()), nullptr);
}

}  // namespace
}  // namespace sl
