/*
 * Builds fake disks in a temporary device tree, lets VolumeEnumerator list them and compares the
 * list with expected rows. RefreshVolumes has to run first; after it, CopyVolumes, NextVolume and
 * the volume queries all answer from the list it built. Volumes and large enough unallocated areas
 * share one sequence, sorted by start within a disk and numbered from 1 across all disks. That
 * number, the letter field, is also what the volume queries take. The later tests use a fixture
 * image with real file systems and a hand-written mount table.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <tuple>

#include "disks/FakeDiskTree.h"
#include "disks/VolumeEnumerator.h"
#include "disks/VolumeProbe.h"
#include "platform/Errors.h"

namespace sl {
namespace {

using test::FakeDisk;
using test::FakeDiskTree;

// (disk, start, count, type, letter) of every entry in list order.
using Row = std::tuple<int, std::uint64_t, std::uint64_t, int, int>;

// Reduces each entry to the five fields that the tests compare, so one equality check covers
// content, order and numbering at once. CopyVolumes leaves the position of NextVolume alone, so
// this can be called between other steps.
std::vector<Row> Rows(const VolumeEnumerator& enumerator) {
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);
    std::vector<Row> rows;
    for (const auto& e : entries) {
        rows.emplace_back(e.diskNumber, e.startSector, e.sectorCount, e.partitionType, e.letter);
    }
    return rows;
}

// One disk layout and the complete list it must give. An area that should not be listed is tested
// by its absence from expected.
struct GapCase {
    const char* name;
    std::uint64_t diskSectors;
    std::vector<test::FakePartition> partitions;
    std::vector<Row> expected;
};

class Gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gaps, UnallocatedAreasNeedMoreThanOneCylinder) {
    FakeDiskTree tree;
    tree.Add(FakeDisk{"sda", GetParam().diskSectors, GetParam().partitions});
    // This path is never written, so no volume counts as mounted.
    VolumeEnumerator enumerator(tree.File("no-mounts"));
    ASSERT_TRUE(enumerator.RefreshVolumes());
    EXPECT_EQ(Rows(enumerator), GetParam().expected);
}

// 255 heads of 63 sectors. A gap must be larger than this to be listed: 16065 sectors are dropped,
// 16066 become an area.
constexpr std::uint64_t kCylinder = 16065;

// In the rows an area has type 0 and takes a number like a volume does. An area at the front
// starts at sector 63, not 0: in the third case it runs from 63 for 16066 sectors, up to the
// volume at 16129.
INSTANTIATE_TEST_SUITE_P(
    Enumeration, Gaps,
    ::testing::Values(
        // First volume at 2048 on a 63-sector track: the 1985 sectors before it are no area.
        GapCase{"GapOfOneCylinderIsNoArea",
                2048 + 1000 + kCylinder + 1000 + kCylinder,
                {{0x83, 2048, 1000}, {0x83, 3048 + kCylinder, 1000}},
                {Row{0, 2048, 1000, 0x83, 1}, Row{0, 3048 + kCylinder, 1000, 0x83, 2}}},
        GapCase{
            "OneSectorMoreIsAnArea",
            2048 + 1000 + kCylinder + 1 + 1000 + kCylinder + 1,
            {{0x83, 2048, 1000}, {0x83, 3048 + kCylinder + 1, 1000}},
            {Row{0, 2048, 1000, 0x83, 1}, Row{0, 3048, kCylinder + 1, 0, 2},
             Row{0, 3048 + kCylinder + 1, 1000, 0x83, 3}, Row{0, 4048 + kCylinder + 1, kCylinder + 1, 0, 4}}},
        // Sorted by start whatever the table order; an area before the first volume.
        GapCase{"AreasSitBetweenTheVolumesTheySeparate",
                200000,
                {{0x07, 150000, 50000}, {0x0C, 63 + kCylinder + 1, 1000}},
                {Row{0, 63, kCylinder + 1, 0, 1}, Row{0, 63 + kCylinder + 1, 1000, 0x0C, 2},
                 Row{0, 63 + kCylinder + 1 + 1000, 150000 - (63 + kCylinder + 1 + 1000), 0, 3},
                 Row{0, 150000, 50000, 0x07, 4}}},
        // The extended partition only holds logical ones; a type 0 entry is no volume.
        GapCase{"ContainersAndUntypedEntriesAreNoVolumes",
                100000,
                {{0x05, 2048, 2}, {0x00, 4096, 1000}, {0x83, 90000, 10000}},
                {Row{0, 63, 90000 - 63, 0, 1}, Row{0, 90000, 10000, 0x83, 2}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Enumeration, DisksWithoutVolumesAndLetterlessNumbering) {
    FakeDiskTree tree;
    tree.Add(FakeDisk{"sda", 100000, {{0x83, 2048, 97952}}});
    // No partition table: its partitions cannot be typed, so it is one whole disk.
    FakeDisk untyped{"sdb", 50000, {{0x83, 2048, 40000}}};
    untyped.writeTable = false;
    tree.Add(untyped);
    // An empty partition list also gives one entry for the whole disk, starting at sector 0
    // instead of 63.
    tree.Add(FakeDisk{"sdc", 30000, {}});
    FakeDisk missing{"sdd", 30000, {}};
    missing.deviceFile = false;  // cannot be opened: no entry
    tree.Add(missing);
    FakeDisk large{"sde", 200000, {{0x83, 2048, 20000}}};
    // The layout above is in 512-byte units, while the list counts in the disk's own sectors,
    // eight times larger: 2048 becomes 256, 20000 becomes 2500 and the disk's 200000 becomes
    // 25000.
    large.logicalBlockSize = 4096;
    tree.Add(large);

    VolumeEnumerator enumerator(tree.File("no-mounts"));
    ASSERT_TRUE(enumerator.RefreshVolumes());
    // The disk number comes from the device's place, not from a count of listed disks: sdd is left
    // out, yet sde is still 4. The letters run on without a gap.
    EXPECT_EQ(Rows(enumerator),
              (std::vector<Row>{Row{0, 2048, 97952, 0x83, 1}, Row{1, 0, 50000, 0, 2}, Row{2, 0, 30000, 0, 3},
                                Row{4, 256, 2500, 0x83, 4}, Row{4, 2756, 25000 - 2756, 0, 5}}));

    // NextVolume hands out the same entries in the same order, then stops.
    std::vector<DiskVolumeInfo> copied;
    enumerator.CopyVolumes(&copied);
    DiskVolumeInfo entry;
    std::size_t handed = 0;
    while (enumerator.NextVolume(&entry)) {
        // Stops the test before an entry too many would index past the end of copied.
        ASSERT_LT(handed, copied.size());
        EXPECT_EQ(entry.letter, copied[handed].letter);
        ++handed;
    }
    EXPECT_EQ(handed, copied.size());
    EXPECT_FALSE(enumerator.NextVolume(&entry));

    ASSERT_EQ(copied.size(), 5u);
    DiskVolumeInfo whole = copied[1];
    EXPECT_EQ(whole.totalBytes, 50000u * 512);
    // Space without a file system counts as entirely free.
    EXPECT_EQ(whole.freeBytes, whole.totalBytes);
    EXPECT_EQ(whole.usedBytes, 0u);
    EXPECT_TRUE(whole.volumePath.empty());
    // The area runs from 2756 to 25000, which is 22244 sectors of 4096 bytes.
    EXPECT_EQ(copied[4].totalBytes, 22244u * 4096);
}

TEST(Enumeration, NoBlockDevicesGiveAnEmptyListAndFalse) {
    test::TempDir dir;
    // Set before the enumerator is built, to a folder that is never created. The variable belongs
    // to the whole process, so it is unset at the end; the checks between are EXPECTs, which don't
    // return early and skip that.
    setenv("SECTORLARK_SYSFS_ROOT", dir.File("absent").c_str(), 1);
    VolumeEnumerator enumerator;
    EXPECT_FALSE(enumerator.RefreshVolumes());
    DiskVolumeInfo entry;
    EXPECT_FALSE(enumerator.NextVolume(&entry));
    unsetenv("SECTORLARK_SYSFS_ROOT");
}

// The fixture disk: FAT16, ext4 and NTFS volumes made by the real tools.
class FixtureDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The gaps sit on both sides of the cylinder limit. From 34816 to 50881 are 16065 sectors,
        // so no area; from 59073 to 75139 are 16066, so one area. The partitions must match the
        // table inside the fixture image.
        FakeDisk disk{"sda", 131072, {{0x06, 2048, 32768}, {0x83, 50881, 8192}, {0x07, 75139, 8192}}};
        disk.imageToCopy = test::FixturePath("partitioned-disk.img");
        tree_.Add(disk);
        mountPoint_ = tree_.File("mnt point");
        std::filesystem::create_directories(mountPoint_);
        // The FAT volume is mounted (at a folder with a blank in its name).
        std::ofstream(tree_.File("mountinfo"))
            << "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
            << "36 22 8:1 / " << tree_.File("mnt\\040point") << " rw,relatime shared:1 - vfat /dev/sda1 rw\n";
    }
    // Declared before mountPoint_, which holds a path inside this tree.
    FakeDiskTree tree_;
    std::string mountPoint_;
};

TEST_F(FixtureDisk, VolumesCarryFileSystemLabelAndSpace) {
    VolumeEnumerator enumerator(tree_.File("mountinfo"));
    ASSERT_TRUE(enumerator.RefreshVolumes());
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);
    EXPECT_EQ(Rows(enumerator), (std::vector<Row>{Row{0, 2048, 32768, 6, 1}, Row{0, 50881, 8192, 0x83, 2},
                                                  Row{0, 59073, 16066, 0, 3}, Row{0, 75139, 8192, 7, 4},
                                                  Row{0, 83331, 131072 - 83331, 0, 5}}));
    ASSERT_EQ(entries.size(), 5u);
    const auto& fat = entries[0];
    EXPECT_EQ(fat.fileSystemName, "FAT");
    EXPECT_EQ(fat.volumeLabel, "PHOTOS");
    EXPECT_EQ(fat.partitionNumber, 1);
    EXPECT_EQ(fat.volumePath, tree_.dev() + "/sda1");
    EXPECT_EQ(fat.mountPoint, mountPoint_);
    // Nothing is really mounted: the folder lies on the file system of the machine running the
    // test, and its figures are the ones expected. Free space can change between the two calls, so
    // it is checked for being above zero and for adding up with the used bytes, not for an exact
    // value.
    struct statvfs st {};
    ASSERT_EQ(statvfs(mountPoint_.c_str(), &st), 0);
    EXPECT_EQ(fat.totalBytes, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
    EXPECT_EQ(fat.usedBytes, fat.totalBytes - fat.freeBytes);
    EXPECT_GT(fat.freeBytes, 0u);

    EXPECT_EQ(entries[1].fileSystemName, "ext4");
    EXPECT_EQ(entries[1].volumeLabel, "LINUXDATA");
    const auto& ntfs = entries[3];
    EXPECT_EQ(ntfs.fileSystemName, "NTFS");
    EXPECT_EQ(ntfs.volumeLabel, "ARCHIVE");
    // Not mounted: no free space, the partition's length as size.
    EXPECT_TRUE(ntfs.mountPoint.empty());
    EXPECT_EQ(ntfs.totalBytes, 8192u * 512);
    EXPECT_EQ(ntfs.freeBytes, 0u);
    // With free space unknown and reported as 0, the whole partition counts as used.
    EXPECT_EQ(ntfs.usedBytes, ntfs.totalBytes);
    EXPECT_TRUE(entries[2].fileSystemName.empty());
    EXPECT_EQ(entries[2].freeBytes, 16066u * 512);
}

TEST_F(FixtureDisk, VolumeQueriesAnswerFromTheList) {
    VolumeEnumerator enumerator(tree_.File("mountinfo"));
    ASSERT_TRUE(enumerator.RefreshVolumes());
    const auto volumes = MakeVolumeQueries(enumerator);
    std::string name;
    // The second argument is the entry's letter: 1 is the FAT volume, 4 the NTFS one, 3 the area
    // between ext4 and NTFS. 9 is beyond the five entries and gives the same error as an area.
    EXPECT_EQ(GetVolumeFileSystemName(*volumes, 1, &name), kErrorSuccess);
    EXPECT_EQ(name, "FAT");
    EXPECT_EQ(GetVolumeFileSystemName(*volumes, 4, &name), kErrorSuccess);
    EXPECT_EQ(name, "NTFS");
    EXPECT_EQ(GetVolumeFileSystemName(*volumes, 3, &name), kErrorPathNotFound);  // an unallocated area
    EXPECT_EQ(GetVolumeFileSystemName(*volumes, 9, &name), kErrorPathNotFound);
    std::uint64_t free = 0;
    EXPECT_EQ(GetVolumeFreeBytes(*volumes, 1, &free), kErrorSuccess);
    EXPECT_GT(free, 0u);
    EXPECT_EQ(GetVolumeFreeBytes(*volumes, 4, &free), kErrorNotReady);  // not mounted
    FlushVolume(*volumes, 1);                                           // reaches the device file without harm
    EXPECT_EQ(GetVolumeFileSystemName(*NoVolumeQueries(), 1, &name), kErrorPathNotFound);
}

TEST_F(FixtureDisk, RemovedVolumesAreFound) {
    VolumeEnumerator enumerator(tree_.File("mountinfo"));
    ASSERT_TRUE(enumerator.RefreshVolumes());
    std::vector<DiskVolumeInfo> before;
    enumerator.CopyVolumes(&before);
    tree_.RemovePartition("sda", 2);
    std::vector<DiskVolumeInfo> removed;
    // No RefreshVolumes comes between the removal and this call, so FindRemovedVolumes has to read
    // the disks again itself; the new list is then what Rows shows below.
    enumerator.FindRemovedVolumes(before, &removed);
    // The ext4 volume and the area behind it gave way to one larger area.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].startSector, 50881u);
    EXPECT_EQ(removed[1].startSector, 59073u);
    // The 16065 sectors before the ext4 volume were too few to be listed. Joined with its 8192 and
    // the 16066 behind it, they make one area of 40323 from 34816.
    EXPECT_EQ(Rows(enumerator)[1], (Row{0, 34816, 75139 - 34816, 0, 2}));
}

TEST(VolumeProbe, GptTypesStandForMbrTypes) {
    // Upper-case and lower-case GUIDs must both be recognised. A type with no MBR counterpart
    // gives 0.
    EXPECT_EQ(MbrTypeOfGptType("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), 0x07);
    EXPECT_EQ(MbrTypeOfGptType("0fc63daf-8483-4772-8e79-3d69d8477de4"), 0x83);
    EXPECT_EQ(MbrTypeOfGptType("e3c9e316-0b5c-4db8-817d-f92df00215ae"), 0);  // Microsoft reserved
}

}  // namespace
}  // namespace sl
