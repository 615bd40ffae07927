/*
 * Lays out a temporary folder with sysfs attribute files and device files, and points two
 * environment variables at it while the tree object lives. Add turns one disk description into its
 * sysfs entries first and then its device file. The environment belongs to the whole process, so
 * keep only one tree alive at a time.
 */
#pragma once
// A fake sysfs tree and /dev folder: disks as sysfs shows them, each device a
// regular file (an MBR written for the partitions, or a fixture image).

#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace sl::test {

struct FakePartition {
    std::uint8_t type;    // MBR type byte; 0 leaves the entry out of the table
    std::uint64_t start;  // in 512-byte units, as sysfs gives it
    std::uint64_t count;
};

// Add reads the description once, so set the optional fields before passing it in; later changes
// have no effect on the tree.
struct FakeDisk {
    FakeDisk(std::string diskName, std::uint64_t sectors, std::vector<FakePartition> parts)
        : name(std::move(diskName)), size512(sectors), partitions(std::move(parts)) {}
    std::string name;
    std::uint64_t size512 = 0;
    std::vector<FakePartition> partitions;
    std::uint32_t logicalBlockSize = 512;
    bool writeTable = true;   // an MBR holding the partitions
    bool deviceFile = true;   // false: the device cannot be opened
    std::string imageToCopy;  // a fixture image that is the device
};

class FakeDiskTree {
  public:
    FakeDiskTree() {
        setenv("SECTORLARK_SYSFS_ROOT", sys().c_str(), 1);
        setenv("SECTORLARK_DEV_ROOT", dev().c_str(), 1);
        std::filesystem::create_directories(sys() + "/block");
        std::filesystem::create_directories(dev());
    }
    // Unsets the variables and does not restore values they had before the tree was built.
    ~FakeDiskTree() {
        unsetenv("SECTORLARK_SYSFS_ROOT");
        unsetenv("SECTORLARK_DEV_ROOT");
    }
    FakeDiskTree(const FakeDiskTree&) = delete;
    FakeDiskTree& operator=(const FakeDiskTree&) = delete;

    std::string sys() const { return dir_.path() + "/sys"; }
    std::string dev() const { return dir_.path() + "/dev"; }
    std::string File(const std::string& name) const { return dir_.File(name); }

    void Add(const FakeDisk& disk) {
        const int majorNumber = 8;
        // Each disk takes 16 minors: the second disk is 8:16 and its first partition 8:17. More
        // than 15 partitions would run into the next disk's numbers.
        const int firstMinor = 16 * diskCount_++;
        const std::string folder = sys() + "/block/" + disk.name;
        Write(folder + "/size", std::to_string(disk.size512));
        Write(folder + "/queue/logical_block_size", std::to_string(disk.logicalBlockSize));
        Write(folder + "/removable", "0");
        Write(folder + "/dev", std::to_string(majorNumber) + ":" + std::to_string(firstMinor));
        int number = 1;
        for (const auto& p : disk.partitions) {
            const std::string part = folder + "/" + disk.name + std::to_string(number);
            Write(part + "/partition", std::to_string(number));
            Write(part + "/start", std::to_string(p.start));
            Write(part + "/size", std::to_string(p.count));
            Write(part + "/dev", std::to_string(majorNumber) + ":" + std::to_string(firstMinor + number));
            ++number;
        }
        if (!disk.deviceFile) return;
        const std::string device = dev() + "/" + disk.name;
        if (!disk.imageToCopy.empty()) {
            // The device keeps the image's own length and content; size512 and the partitions then
            // shape only the sysfs side.
            std::filesystem::copy_file(disk.imageToCopy, device);
            return;
        }
        // resize_file needs an existing file, so Touch creates it first; the added length reads as
        // zeros.
        std::filesystem::resize_file(std::filesystem::path(Touch(device)), disk.size512 * 512);
        if (!disk.writeTable) return;
        std::vector<unsigned char> mbr(512, 0);
        for (std::size_t i = 0; i < disk.partitions.size() && i < 4; ++i) {
            const auto& p = disk.partitions[i];
            const std::size_t entry = 446 + 16 * i;
            // MBR entries count logical blocks, while the description counts 512-byte units. With
            // 4096-byte blocks unit is 8, so a start of 2048 is stored as 256. A block size below
            // 512 would make unit 0 and the divisions invalid.
            const std::uint64_t unit = disk.logicalBlockSize / 512;
            mbr[entry + 4] = p.type;
            PutLe(mbr, entry + 8, p.start / unit, 4);
            PutLe(mbr, entry + 12, p.count / unit, 4);
        }
        PutLe(mbr, 440, 0x12345678, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        // Opening for both reading and writing keeps the file's length; out alone would truncate
        // it to nothing.
        std::fstream out(device, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(mbr.size()));
    }

    // Removes only the sysfs folder; the device file and any table in it stay as they were.
    void RemovePartition(const std::string& disk, int number) {
        std::filesystem::remove_all(sys() + "/block/" + disk + "/" + disk + std::to_string(number));
    }

  private:
    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text << "\n";
    }
    static std::string Touch(const std::string& path) {
        std::ofstream(path, std::ios::binary).flush();
        return path;
    }

    TempDir dir_;
    int diskCount_ = 0;
};

}  // namespace sl::test
