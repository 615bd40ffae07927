#pragma once
// Whole disks and partitions as sysfs shows them. Disk number N is the N-th
// whole disk of /sys/block sorted by name, without ram and zram devices and
// without devices of size 0 (empty loop devices, card readers without media).
// sysfs "size" and "start" are in 512-byte units whatever the sector size.

#include <cstdint>
#include <string>
#include <vector>

namespace sl {

// The sysfs root to read: $SECTORLARK_SYSFS_ROOT when set (tests point it at a
// fake tree), else "/sys".
std::string SysfsRoot();
// The /dev folder matching it: $SECTORLARK_DEV_ROOT when set, else "/dev".
std::string DevRoot();

// Kernel names of the whole disks, in disk-number order.
std::vector<std::string> WholeDiskNames();

// "/dev/<name>" of disk N; kErrorFileNotFound when there is no such disk.
int DiskDevicePath(int diskNumber, std::string* path);

// Reads one line of a sysfs attribute; false when missing.
bool ReadSysfsValue(const std::string& path, std::string* value);

struct BlockDeviceInfo {
    std::string kernelName;      // "sdb1"
    std::string diskName;        // "sdb"
    int diskNumber = -1;
    bool isPartition = false;
    std::uint32_t logicalSectorSize = 512;
    std::uint64_t startSector = 0;  // in logical sectors of the disk
    std::uint64_t sectorCount = 0;  // in logical sectors
    bool removable = false;         // "removable" flag, or a USB or MMC parent
};

// Describes a block device path ("/dev/sdb1") through sysfs; kErrorFileNotFound
// when the path is not a known block device.
int DescribeBlockDevice(const std::string& devicePath, BlockDeviceInfo* info);
// The same for a device number (a file system's st_dev).
int DescribeDeviceNumber(std::uint64_t deviceNumber, BlockDeviceInfo* info);

// Removable disk N: sysfs "removable", or a USB or MMC device in its path.
bool IsRemovableDiskName(const std::string& diskName);

}  // namespace sl
