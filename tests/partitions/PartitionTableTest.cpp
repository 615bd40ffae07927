// Partition tables of the whole-disk images made with sfdisk
// (tests/fixtures/make-partition-disks.sh), and byte-level damage to them
// that the tools do not make: loops, huge counts, entries past the disk.

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "partitions/LostVolumes.h"
#include "partitions/PartitionTable.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// Checks how partition tables are read and how volumes are found when no table is left, using
// whole-disk images held in memory. Each test loads its own copy of a fixture, optionally patches
// bytes, and hands the buffer to a memory source that the parser or the volume search reads.
// Intact tables are compared with fixed start and length values in 512-byte sectors, and damaged
// ones must still give a bounded result. The gaps and the lost volumes are checked against the
// same layout, so a changed fixture means changing numbers in several tests.
struct Expected {
    int number;
    std::uint64_t start, count;
};

// The buffer moves into the source, so a caller must finish its damage first. Success is expected
// even for a disk without a table: that outcome shows in the scheme, not in the return code.
PartitionTable Read(std::vector<unsigned char> bytes) {
    MemorySource source(std::move(bytes));
    PartitionTable table;
    EXPECT_EQ(ReadPartitionTable(source, 512, &table), kErrorSuccess);
    return table;
}

std::vector<unsigned char> Disk(const char* name) {
    return test::ReadBytes(test::FixturePath(std::string("partition-disks/") + name));
}

TEST(PartitionTable, TheFixtureDisksTablesAsTheToolsWroteThem) {
    // Logical partitions count from 5 however few primaries exist, and the extended partition
    // holding them is not listed. It starts where partition 1 ends, 2048 + 73728 = 75776, and 5
    // begins 2048 sectors later at 77824.
    const std::vector<Expected> mbr = {{1, 2048, 73728}, {5, 77824, 32768}, {6, 112640, 32768}};
    const std::vector<Expected> gpt = {{1, 2048, 73728}, {2, 77824, 32768}, {3, 112640, 32768}};
    struct Case {
        const char* disk;
        PartitionScheme scheme;
        bool fromBackup;
        std::vector<Expected> partitions;
    };
    // Both GPT disks share one expected list: reading the backup must give the same partitions as
    // the primary, with only fromBackup differing.
    for (const Case& c : std::vector<Case>{{"mbr-disk.img", PartitionScheme::kMbr, false, mbr},
                                           {"gpt-disk.img", PartitionScheme::kGpt, false, gpt},
                                           {"gpt-disk-damaged.img", PartitionScheme::kGpt, true, gpt},
                                           {"mbr-disk-zeroed.img", PartitionScheme::kNone, false, {}}}) {
        const PartitionTable t = Read(Disk(c.disk));
        EXPECT_EQ(t.scheme, c.scheme) << c.disk;
        EXPECT_EQ(t.fromBackup, c.fromBackup) << c.disk;
        // Stops the test on a wrong count, because the loop below indexes both lists.
        ASSERT_EQ(t.partitions.size(), c.partitions.size()) << c.disk;
        for (std::size_t i = 0; i < c.partitions.size(); ++i) {
            EXPECT_EQ(t.partitions[i].number, c.partitions[i].number) << c.disk;
            EXPECT_EQ(t.partitions[i].startSector, c.partitions[i].start) << c.disk;
            EXPECT_EQ(t.partitions[i].sectorCount, c.partitions[i].count) << c.disk;
        }
    }
    const PartitionTable g = Read(Disk("gpt-disk.img"));
    EXPECT_EQ(g.partitions[1].name, "NTFS volume");
    EXPECT_EQ(g.partitions[1].typeGuid, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    // Index 1 is partition number 5, so this type byte comes from a logical partition's entry and
    // not from the first sector.
    EXPECT_EQ(Read(Disk("mbr-disk.img")).partitions[1].mbrType, 0x07);
    // A volume without a table is not read as one, though it ends in 55 AA.
    EXPECT_EQ(Read(test::ReadBytes(test::FixturePath("detect-fat32.img"))).scheme, PartitionScheme::kNone);
}

// Sector n of a disk image.
unsigned char* At(std::vector<unsigned char>& b, std::uint64_t sector) { return b.data() + sector * 512; }

TEST(PartitionTable, DamagedTablesAreBoundedAndSayWhatWasSkipped) {
    struct Case {
        const char* what;
        const char* disk;
        std::function<void(std::vector<unsigned char>&)> damage;
        std::size_t partitions;
        PartitionScheme scheme;
    };
    const std::vector<Case> cases = {
        {"an EBR whose link points back at itself", "mbr-disk.img",
         [](auto& b) {
             // The second EBR (34816 sectors into the extended partition).
             unsigned char* link = At(b, 75776 + 34816) + 446 + 16;
             link[4] = 0x05;
             // The link's start counts from the extended partition, not from this EBR: 75776 +
             // 34816 is the sector being patched, so the chain returns here. The three partitions
             // found before that must be kept.
             test::PutLe(b, (75776 + 34816) * 512 + 446 + 16 + 8, 34816, 4);
             test::PutLe(b, (75776 + 34816) * 512 + 446 + 16 + 12, 2048, 4);
         },
         3, PartitionScheme::kMbr},
        {"a primary entry past the end of the disk", "mbr-disk.img",
         [](auto& b) { test::PutLe(b, 446 + 12, 0xFFFFFF00u, 4); }, 2, PartitionScheme::kMbr},
        {"boot flags that no table has", "mbr-disk.img", [](auto& b) { b[446] = 0x33; }, 0, PartitionScheme::kNone},
        {"both GPT headers damaged", "gpt-disk-damaged.img",
         [](auto& b) { b[b.size() - 512 + 16] ^= 0xFF; }, 0, PartitionScheme::kNone},
        {"a GPT entry array four billion entries long, CRC made to match", "gpt-disk.img",
         [](auto& b) {
             // The order matters: the count changes first, then the header's own CRC field is
             // zeroed, since the checksum is computed with that field as zero. Only then is the
             // CRC of the 92 header bytes stored, so the checksum alone cannot reject the huge
             // count.
             test::PutLe(b, 512 + 80, 0xFFFFFFFFu, 4);
             test::PutLe(b, 512 + 16, 0, 4);
             test::PutLe(b, 512 + 16, crc32(0, At(b, 1), 92), 4);
         },
         3, PartitionScheme::kGpt},  // the backup is used instead
    };
    for (const Case& c : cases) {
        auto bytes = Disk(c.disk);
        c.damage(bytes);
        const PartitionTable t = Read(std::move(bytes));
        EXPECT_EQ(t.scheme, c.scheme) << c.what;
        EXPECT_EQ(t.partitions.size(), c.partitions) << c.what;
        // The description selects this check, so the word "itself" has to stay in the loop case
        // and out of the others.
        if (std::string(c.what).find("itself") != std::string::npos) {
            ASSERT_FALSE(t.notes.empty());
            EXPECT_NE(t.notes.back().find("loops"), std::string::npos) << t.notes.back();
        }
    }
}

TEST(PartitionTable, UnpartitionedAreasLieBetweenAndAfterThePartitions) {
    const PartitionTable t = Read(Disk("mbr-disk.img"));
    // The second argument acts as a minimum length in sectors: 1 keeps all the gaps, while 4096
    // below drops the three of 2048 and leaves the last, 196608 - 145408 = 51200.
    const auto areas = UnpartitionedAreas(t, 1);
    // Before the first partition, the two EBRs' stretches before the NTFS and
    // the exFAT volume, and after the exFAT volume.
    ASSERT_EQ(areas.size(), 4u);
    using Area = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(areas[0], Area(0, 2048));
    EXPECT_EQ(areas[1], Area(75776, 2048));
    EXPECT_EQ(areas[2], Area(110592, 2048));
    EXPECT_EQ(areas[3], Area(145408, 196608 - 145408));
    EXPECT_EQ(UnpartitionedAreas(t, 4096).size(), 1u);
}

// Starts from the disk whose table reads as none, so volumes can be found by their contents alone.
// The vectors are compared whole, which makes the order by start sector part of the expectation.
TEST(LostVolumes, VolumesAreFoundByTheirBootSectorOrItsBackupAndCheckedAgainstTheDisk) {
    using Found = std::tuple<std::uint64_t, std::uint64_t, FileSystemClass, bool>;
    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
        std::vector<Found> found;
    };
    const Found fat{2048, 73728, FileSystemClass::kFat, false};
    const Found ntfs{77824, 32768, FileSystemClass::kNtfs, false};
    const Found exfat{112640, 32768, FileSystemClass::kExfat, false};
    const std::vector<Case> cases = {
        {"boot sectors intact", [](auto&) {}, {fat, ntfs, exfat}},
        {"every primary boot sector zeroed: the backups",
         [](auto& b) {
             for (std::uint64_t s : {2048, 77824, 112640}) std::fill_n(At(b, s), 512, 0);
         },
         {{2048, 73728, FileSystemClass::kFat, true},
          {77824, 32768, FileSystemClass::kNtfs, true},
          {112640, 32768, FileSystemClass::kExfat, true}}},
        {"a FAT that is gone and an NTFS whose MFT is gone are not offered",
         [](auto& b) {
             // The FAT32 volume's 32 reserved sectors, then its FAT; NTFS's
             // MFT at cluster 4 of 4096 bytes (mkntfs's choice here).
             std::fill_n(At(b, 2048 + 32), 512, 0);
             std::fill_n(At(b, 2048 + 32 + 566), 512, 0);
             // Cluster 4 of 4096 bytes is sector 32 of the volume, so 64 sectors reach the first
             // 32 sectors of the MFT. Only sectors beginning with "FILE" are cleared; the NTFS
             // boot sector stays, and must not be enough by itself.
             for (std::uint64_t s = 0; s < 64; ++s) {
                 if (std::string_view(reinterpret_cast<const char*>(At(b, 77824 + s)), 4) == "FILE")
                     std::fill_n(At(b, 77824 + s), 512, 0);
             }
         },
         {exfat}},
        {"a primary whose size passes the disk's end: its backup's size",
         [](auto& b) { test::PutLe(b, 2048 * 512 + 0x20, 0x7FFFFFFF, 4); },
         {{2048, 73728, FileSystemClass::kFat, true}, ntfs, exfat}},
        {"both FAT32 boot sectors with sizes past the disk's end",
         [](auto& b) {
             test::PutLe(b, 2048 * 512 + 0x20, 0x7FFFFFFF, 4);
             // The FAT32 backup boot sector lies 6 sectors after the primary, 2048 + 6 = 2054.
             // With both sizes beyond the disk's 196608 sectors no usable length remains, so the
             // volume is left out.
             test::PutLe(b, 2054 * 512 + 0x20, 0x7FFFFFFF, 4);
         },
         {ntfs, exfat}},
    };
    for (const Case& c : cases) {
        auto bytes = Disk("mbr-disk-zeroed.img");
        c.damage(bytes);
        MemorySource source(std::move(bytes));
        std::vector<Found> got;
        for (const FoundVolume& v : SearchLostVolumes(source))
            got.emplace_back(v.startSector, v.sectorCount, v.fsClass, v.fromBackup);
        EXPECT_EQ(got, c.found) << c.what;
    }
}

}  // namespace
}  // namespace sl
