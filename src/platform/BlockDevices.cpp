/*
 * Turns sysfs entries into disk numbers and block device descriptions. WholeDiskNames builds the
 * sorted list that gives disk numbers their meaning; DiskDevicePath and DescribeDeviceNumber build
 * it afresh on each call, so a number holds only until a disk appears or goes away.
 * DescribeBlockDevice reduces a path to its device number and hands over to DescribeDeviceNumber,
 * which fills the whole BlockDeviceInfo. The roots are read from the environment each time and
 * nothing is cached.
 */
#include "platform/BlockDevices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Errors.h"

namespace sl {

namespace fs = std::filesystem;

std::string SysfsRoot() {
    const char* root = std::getenv("SECTORLARK_SYSFS_ROOT");
    return root != nullptr && *root != '\0' ? std::string(root) : std::string("/sys");
}

std::string DevRoot() {
    const char* root = std::getenv("SECTORLARK_DEV_ROOT");
    return root != nullptr && *root != '\0' ? std::string(root) : std::string("/dev");
}

bool ReadSysfsValue(const std::string& path, std::string* value) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *value);
    return true;
}

namespace {

// A missing attribute and one that does not start with a number both give 0, so callers cannot
// tell them from a real 0.
std::uint64_t ReadNumber(const std::string& path) {
    std::string text;
    if (!ReadSysfsValue(path, &text)) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

std::vector<std::string> WholeDiskNames() {
    std::vector<std::string> names;
    const fs::path block = fs::path(SysfsRoot()) / "block";
    std::error_code ec;
    // An error ends the walk and keeps the names gathered so far; a missing block folder gives an
    // empty list.
    for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
        if (ReadNumber((it->path() / "size").string()) == 0) continue;
        names.push_back(name);
    }
    // Plain byte order, so sda, sdaa and sdb are disks 0, 1 and 2.
    std::sort(names.begin(), names.end());
    return names;
}

int DiskDevicePath(int diskNumber, std::string* path) {
    const auto names = WholeDiskNames();
    if (diskNumber < 0 || static_cast<std::size_t>(diskNumber) >= names.size()) return kErrorFileNotFound;
    *path = DevRoot() + "/" + names[static_cast<std::size_t>(diskNumber)];
    return kErrorSuccess;
}

bool IsRemovableDiskName(const std::string& diskName) {
    const fs::path disk = fs::path(SysfsRoot()) / "block" / diskName;
    if (ReadNumber((disk / "removable").string()) == 1) return true;
    std::error_code ec;
    const std::string real = fs::canonical(disk, ec).string();
    if (ec) return false;
    return real.find("/usb") != std::string::npos || real.find("/mmc") != std::string::npos;
}

int DescribeBlockDevice(const std::string& devicePath, BlockDeviceInfo* info) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0) return LastError();
    if (!S_ISBLK(st.st_mode)) return kErrorFileNotFound;
    return DescribeDeviceNumber(st.st_rdev, info);
}

int DescribeDeviceNumber(std::uint64_t deviceNumber, BlockDeviceInfo* info) {
    const auto dev = static_cast<dev_t>(deviceNumber);
    const std::string devNumber = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::error_code ec;
    const fs::path link = fs::path(SysfsRoot()) / "dev" / "block" / devNumber;
    // The link dev/block/8:17 resolves to a folder such as .../block/sdb/sdb1, whose last part is
    // the kernel name and whose parent, for a partition, is the disk.
    const fs::path node = fs::canonical(link, ec);
    if (ec) return kErrorFileNotFound;
    *info = BlockDeviceInfo{};
    info->kernelName = node.filename().string();
    info->isPartition = fs::exists(node / "partition", ec);
    info->diskName = info->isPartition ? node.parent_path().filename().string() : info->kernelName;
    const fs::path disk = fs::path(SysfsRoot()) / "block" / info->diskName;
    const std::uint64_t sectorSize = ReadNumber((disk / "queue" / "logical_block_size").string());
    info->logicalSectorSize = sectorSize >= 512 ? static_cast<std::uint32_t>(sectorSize) : 512;
    // With 4096-byte sectors this is 8, so a sysfs start of 2048 becomes sector 256. The floor of
    // 512 above keeps the divisor at least 1.
    const std::uint64_t perSector = info->logicalSectorSize / 512;
    info->startSector = info->isPartition ? ReadNumber((node / "start").string()) / perSector : 0;
    info->sectorCount = ReadNumber((node / "size").string()) / perSector;
    info->removable = IsRemovableDiskName(info->diskName);
    const auto names = WholeDiskNames();
    const auto it = std::find(names.begin(), names.end(), info->diskName);
    // -1 marks a disk that WholeDiskNames leaves out, such as a ram disk.
    info->diskNumber = it == names.end() ? -1 : static_cast<int>(it - names.begin());
    return kErrorSuccess;
}

}  // namespace sl
