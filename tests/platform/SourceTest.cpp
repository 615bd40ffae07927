/*
 * Checks the basic file layer: sources that fail at chosen blocks, opening and creating files,
 * folder trees, data paths, and the list of whole disks. The tests work on temporary folders, and
 * some steer the code through environment variables. Those belong to the whole process, so a
 * variable left set would affect later tests.
 */
#include <gtest/gtest.h>

#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

TEST(ByteSource, FaultySourceDeliversTheBytesBeforeABadBlock) {
    std::vector<unsigned char> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    FaultySource source(std::make_shared<MemorySource>(bytes), {3});
    std::vector<unsigned char> out(2048);
    std::size_t got = 0;
    EXPECT_EQ(source.ReadAt(512, out.data(), out.size(), &got), kErrorIoDevice);
    // Block 3 covers bytes 1536 to 2048 at 512 bytes a block, so 1536 - 512 = 1024 bytes come
    // before it. The next read starts right behind it and succeeds.
    EXPECT_EQ(got, 1024u);
    EXPECT_EQ(out[0], bytes[512]);
    EXPECT_EQ(source.ReadAt(2048, out.data(), 1024, &got), kErrorSuccess);
    EXPECT_EQ(got, 1024u);
}

TEST(Files, OpenReadOnlyRefusesFoldersAndMissingPaths) {
    test::TempDir dir;
    File file;
    EXPECT_EQ(OpenReadOnly(dir.path(), &file), kErrorDirectory);
    EXPECT_EQ(OpenReadOnly(dir.File("missing"), &file), kErrorFileNotFound);
    EXPECT_FALSE(file.IsOpen());
}

TEST(Files, CreateNewFileNeverOverwritesOrFollowsLinks) {
    test::TempDir dir;
    const std::string target = dir.File("target");
    test::WriteBytes(target, {1, 2, 3});
    File file;
    EXPECT_EQ(CreateNewFile(target, &file), kErrorFileExists);
    const std::string link = dir.File("link");
    // The link points to a name that does not exist. Creating through it would make that file,
    // which the check below rules out.
    ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), link.c_str()), 0);
    EXPECT_NE(CreateNewFile(link, &file), kErrorSuccess);
    EXPECT_FALSE(PathExists(dir.File("elsewhere")));
    EXPECT_EQ(test::ReadBytes(target).size(), 3u);
}

TEST(Paths, MakeAndRemoveTrees) {
    test::TempDir dir;
    const std::string deep = dir.File("a/b/c");
    EXPECT_EQ(MakeDirectories(deep), kErrorSuccess);
    EXPECT_EQ(MakeDirectories(deep), kErrorSuccess);  // existing is success
    test::WriteBytes(deep + "/f", {1});
    EXPECT_EQ(RemoveTree(dir.File("a")), kErrorSuccess);
    EXPECT_FALSE(PathExists(dir.File("a")));
    // Removing what is already gone counts as success.
    EXPECT_EQ(RemoveTree(dir.File("a")), kErrorSuccess);
    // Backslashes separate names here too, even though the platform itself uses slashes.
    EXPECT_EQ(FileNameOf("C:\\images\\disk.img"), "disk.img");
    EXPECT_EQ(FileNameOf("/srv/disk.img"), "disk.img");
}

TEST(Paths, DataFolderFollowsTheOverride) {
    setenv("SECTORLARK_DATA_HOME", "/tmp/sl-data/", 1);
    EXPECT_EQ(ApplicationDataFolder(), "/tmp/sl-data");
    unsetenv("SECTORLARK_DATA_HOME");
    // The override must be unset first, as it would win over this variable. The slash at its end
    // was dropped, too.
    setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(ApplicationDataFolder(), "/tmp/xdg/Quillmoor Sectorlark");
    EXPECT_EQ(ApplicationFolder().back(), '/');
}

}  // namespace
}  // namespace sl

#include "platform/BlockDevices.h"

namespace sl {
namespace {

TEST(BlockDevices, DiskNumbersSkipRamAndEmptyDevicesInNameOrder) {
    test::TempDir root;
    auto disk = [&](const std::string& name, const std::string& size) {
        const std::string folder = root.File("block/" + name);
        ASSERT_EQ(MakeDirectories(folder), kErrorSuccess);
        test::WriteBytes(folder + "/size", std::vector<unsigned char>(size.begin(), size.end()));
    };
    disk("sdb", "2048\n");
    disk("nvme0n1", "4096\n");
    disk("ram0", "8192\n");
    disk("zram0", "8192\n");
    disk("loop0", "0\n");
    disk("sda", "1024\n");
    setenv("SECTORLARK_SYSFS_ROOT", root.path().c_str(), 1);
    setenv("SECTORLARK_DEV_ROOT", "/fake/dev", 1);
    // The two RAM devices are left out despite their size, and loop0 because its size is 0. The
    // rest is sorted, although sdb was created first.
    EXPECT_EQ(WholeDiskNames(), (std::vector<std::string>{"nvme0n1", "sda", "sdb"}));
    std::string path;
    // The number is an index into that list, counted from 0, so 2 is sdb and 3 lies past the end.
    EXPECT_EQ(DiskDevicePath(2, &path), kErrorSuccess);
    EXPECT_EQ(path, "/fake/dev/sdb");
    EXPECT_EQ(DiskDevicePath(3, &path), kErrorFileNotFound);
    EXPECT_EQ(DiskDevicePath(-1, &path), kErrorFileNotFound);
    unsetenv("SECTORLARK_SYSFS_ROOT");
    unsetenv("SECTORLARK_DEV_ROOT");
}

}  // namespace
}  // namespace sl
