/*
 * Builds the disk list in passes over one map from disk number to entries, then hands it out
 * through a cursor or as a copy. RefreshVolumes reads the mount table, collects each disk's
 * partitions with byte positions, sorts them, converts them to sectors while adding free areas,
 * sorts again and numbers the result. The passes depend on that order: the gap search needs sorted
 * entries, and numbering needs the final order. A disk number is an index into the names from
 * WholeDiskNames. EnumeratedVolumeQueries works on its own copy of the entries.
 */
#include "disks/VolumeEnumerator.h"

#include "disks/TablePartitions.h"
#include "partitions/PartitionTable.h"
#include "platform/ByteSource.h"

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disks/VolumeProbe.h"
#include "platform/BlockDevices.h"
#include "platform/Errors.h"
#include "platform/File.h"

namespace sl {

namespace fs = std::filesystem;

namespace {

// Extended partitions only contain the logical ones; they are not volumes.
bool IsContainerType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// A file that cannot be read and text that does not begin with a number both give 0, so a caller
// cannot tell them from a real 0.
std::uint64_t ReadNumber(const fs::path& path) {
    std::string text;
    if (!ReadSysfsValue(path.string(), &text)) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// "8:17" to a dev_t; 0 when it is not one.
std::uint64_t ParseDeviceNumber(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return 0;
    char* end = nullptr;
    const unsigned long majorNumber = std::strtoul(text.c_str(), &end, 10);
    // The first number has to stop exactly at the colon and the second at the end of the text, so
    // "8x:17" and "8:17x" both give 0.
    if (end != text.c_str() + colon) return 0;
    const unsigned long minorNumber = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0') return 0;
    return makedev(static_cast<unsigned int>(majorNumber), static_cast<unsigned int>(minorNumber));
}

// Mount table fields escape blanks and backslashes as "\ooo".
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash. "My\040Disk" becomes "My Disk": octal 040 is
        // 32, a blank. A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Resolves symbolic links so that two names of one device compare equal. A path that cannot be
// resolved, such as one that does not exist, is compared as written.
std::string CanonicalOrSelf(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

// Size and free space of a mounted file system, in bytes.
bool MountedSpace(const std::string& mountPoint, std::uint64_t* total, std::uint64_t* free) {
    struct statvfs st {};
    // On failure the outputs are left untouched. On success the block counts are multiplied by
    // f_frsize, the unit statvfs counts them in, and f_bfree includes blocks reserved for
    // privileged users.
    if (mountPoint.empty() || ::statvfs(mountPoint.c_str(), &st) != 0) return false;
    *total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    *free = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    return true;
}

std::uint32_t LogicalSectorSize(const fs::path& diskFolder) {
    const std::uint64_t size = ReadNumber(diskFolder / "queue" / "logical_block_size");
    // The result is used as a divisor, so a missing value (read as 0) or one out of range falls
    // back to 512.
    return size >= 512 && size <= 65536 ? static_cast<std::uint32_t>(size) : 512;
}

}  // namespace

VolumeEnumerator::VolumeEnumerator(std::string mountInfoPath) : mountInfoPath_(std::move(mountInfoPath)) {}

bool VolumeEnumerator::RefreshVolumes() {
    cursorDisk_ = 0;
    cursorIndex_ = 0;
    disks_.clear();

    std::error_code ec;
    // This is the one failure reported to the caller. The list and cursor were reset above, so the
    // list is empty by then.
    if (!fs::is_directory(fs::path(SysfsRoot()) / "block", ec)) return false;

    std::vector<Mount> mounts;
    // If the table cannot be opened the loop does not run, and volumes are listed as not mounted.
    std::ifstream table(mountInfoPath_);
    for (std::string line; std::getline(table, line);) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        std::string field, source;
        // The number of optional fields varies and may be zero, so the "-" is the only mark of
        // where the type and source begin.
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type >> source;
        // Fields are unescaped only after the split, because an unescaped blank in a mount point
        // would have cut the field in two.
        mounts.push_back(
            Mount{ParseDeviceNumber(device), UnescapeMountField(source), UnescapeMountField(mountPoint)});
    }

    const std::vector<std::string> names = WholeDiskNames();
    for (std::size_t i = 0; i < names.size(); ++i) ListDiskVolumes(static_cast<int>(i), names[i], mounts);
    // AddUnallocatedAreas measures gaps between neighbours, so entries must be in start order
    // first. It appends the gaps at the end of each list, hence the second sort.
    SortEntries();
    AddUnallocatedAreas(names);
    SortEntries();
    NumberEntries();
    return true;
}

void VolumeEnumerator::ListDiskVolumes(int diskNumber, const std::string& diskName,
                                       const std::vector<Mount>& mounts) {
    const fs::path diskFolder = fs::path(SysfsRoot()) / "block" / diskName;
    const std::string diskPath = DevRoot() + "/" + diskName;
    std::map<int, std::uint8_t> types;
    // Without a readable table no volume can be typed, so none is listed.
    if (!ProbePartitionTypes(diskPath, &types)) return;

    std::vector<std::string> partitions;
    std::error_code ec;
    for (fs::directory_iterator it(diskFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        // Only the folders of partitions hold a "partition" file; this skips others such as
        // "queue".
        if (fs::exists(it->path() / "partition", fileEc))
            partitions.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted for a repeatable result. As text,
    // "sda10" comes before "sda2"; the order by start sector is made later in SortEntries.
    std::sort(partitions.begin(), partitions.end());

    for (const auto& name : partitions) {
        const fs::path folder = diskFolder / name;
        DiskVolumeInfo entry;
        entry.diskNumber = diskNumber;
        entry.partitionNumber = static_cast<std::int32_t>(ReadNumber(folder / "partition"));
        // Bytes for now; AddUnallocatedAreas turns them into sectors of the disk.
        entry.startSector = ReadNumber(folder / "start") * 512;
        // Sysfs counts start and size in 512-byte units whatever the disk's logical sector size,
        // so 2048 means 1,048,576 bytes, which is sector 256 on a disk with 4096-byte sectors.
        entry.sectorCount = ReadNumber(folder / "size") * 512;
        const auto type = types.find(entry.partitionNumber);
        // Type 0 stands for unknown; the file system found below can still supply a code.
        entry.partitionType = type == types.end() ? 0 : type->second;
        if (IsContainerType(entry.partitionType) || entry.sectorCount == 0) continue;

        FileSystemProbe probe;
        // The probe reads through the whole-disk device and takes its region in bytes, which is
        // why it has to run before the conversion to sectors.
        if (ProbeFileSystem(diskPath, entry.startSector, entry.sectorCount, &probe)) {
            entry.fileSystemName = probe.name;
            entry.volumeLabel = probe.label;
            if (probe.name == "NTFS") entry.partitionType = 7;
            if (probe.name == "FAT32") entry.partitionType = 0x0B;
            if (probe.name == "FAT") entry.partitionType = 6;
        }
        // Neither the table nor one of the three file systems above gave a code, so the partition
        // is not listed.
        if (entry.partitionType == 0) continue;

        entry.volumePath = DevRoot() + "/" + name;
        std::string device;
        if (ReadSysfsValue((folder / "dev").string(), &device))
            entry.deviceNumber = ParseDeviceNumber(device);
        const std::string realPath = CanonicalOrSelf(entry.volumePath);
        for (const auto& mount : mounts) {
            const bool sameDevice = entry.deviceNumber != 0 && mount.deviceNumber == entry.deviceNumber;
            // File systems with their own device numbers (btrfs) are found by source.
            const bool sameSource =
                !mount.source.empty() && mount.source[0] == '/' && CanonicalOrSelf(mount.source) == realPath;
            if (sameDevice || sameSource) {
                // The first match in mount table order wins when a volume is mounted in several
                // places.
                entry.mountPoint = mount.mountPoint;
                break;
            }
        }
        // An empty mount point fails here as well, so volumes that are not mounted and those whose
        // statvfs call fails take the same path and end up without a mount point.
        if (!MountedSpace(entry.mountPoint, &entry.totalBytes, &entry.freeBytes)) {
            entry.mountPoint.clear();
            // sectorCount still holds bytes at this point, so it can serve as the size unchanged.
            // With no free bytes known, the whole volume counts as used.
            entry.totalBytes = entry.sectorCount;
            entry.freeBytes = 0;
        }
        entry.usedBytes = entry.totalBytes >= entry.freeBytes ? entry.totalBytes - entry.freeBytes : 0;
        disks_[diskNumber].push_back(std::move(entry));
    }
}

void VolumeEnumerator::AddUnallocatedAreas(const std::vector<std::string>& diskNames) {
    const auto freeArea = [](int diskNumber, std::uint64_t start, std::uint64_t count,
                             std::uint32_t sectorSize) {
        DiskVolumeInfo area;
        area.diskNumber = diskNumber;
        area.startSector = start;
        area.sectorCount = count;
        area.totalBytes = area.freeBytes = count * sectorSize;
        return area;
    };

    // Only disks with at least one listed volume are in the map here; the others are handled by
    // the second loop.
    for (auto& [diskNumber, entries] : disks_) {
        const fs::path diskFolder =
            fs::path(SysfsRoot()) / "block" / diskNames[static_cast<std::size_t>(diskNumber)];
        const std::uint32_t sectorSize = LogicalSectorSize(diskFolder);
        bytesPerSector_ = sectorSize;
        std::uint64_t diskLength = 0;
        File device;
        // The open only tests that the device can be read. If it cannot, diskLength stays 0 and no
        // area is added after the last partition, though gaps between partitions still are.
        if (OpenReadOnly(DevRoot() + "/" + diskNames[static_cast<std::size_t>(diskNumber)], &device) ==
            kErrorSuccess) {
            diskLength = ReadNumber(diskFolder / "size") * 512 / sectorSize;
        }
        // The first track is left out of the search. A first partition at sector 2048 leaves 2048
        // - 63 = 1985 sectors, below the 16065 of a cylinder, so no area is listed before it.
        std::uint64_t previousEnd = kSectorsPerTrack;
        std::vector<DiskVolumeInfo> areas;
        for (auto& entry : entries) {
            // From here on the entry is in sectors of the disk. This must happen once per refresh,
            // since a second pass would divide again.
            entry.startSector /= sectorSize;
            entry.sectorCount /= sectorSize;
            // The first comparison guards the unsigned subtraction: an entry that starts before
            // previousEnd would otherwise wrap to a huge gap.
            if (entry.startSector > previousEnd && entry.startSector - previousEnd > kSectorsPerCylinder) {
                areas.push_back(
                    freeArea(diskNumber, previousEnd, entry.startSector - previousEnd, sectorSize));
            }
            previousEnd = entry.startSector + entry.sectorCount;
        }
        if (diskLength > previousEnd && diskLength - previousEnd > kSectorsPerCylinder) {
            areas.push_back(freeArea(diskNumber, previousEnd, diskLength - previousEnd, sectorSize));
        }
        entries.insert(entries.end(), areas.begin(), areas.end());
    }

    // Without any disks this is -1 and the loop does not run.
    const int lastDisk = std::min<int>(kMaxDiskNumber, static_cast<int>(diskNames.size()) - 1);
    for (int diskNumber = 0; diskNumber <= lastDisk; ++diskNumber) {
        if (disks_.count(diskNumber) != 0) continue;
        const std::string& name = diskNames[static_cast<std::size_t>(diskNumber)];
        File device;
        if (OpenReadOnly(DevRoot() + "/" + name, &device) != kErrorSuccess) continue;
        const fs::path diskFolder = fs::path(SysfsRoot()) / "block" / name;
        const std::uint32_t sectorSize = LogicalSectorSize(diskFolder);
        bytesPerSector_ = sectorSize;
        const std::uint64_t length = ReadNumber(diskFolder / "size") * 512 / sectorSize;
        // A length of 0, as from an empty drive or an unreadable size, gives no entry.
        if (length == 0) continue;
        // Partitions the system has not listed (a table it did not read, or a
        // loop device without partition scanning): the program reads the table.
        int error = 0;
        if (auto source = FileSource::Open(DevRoot() + "/" + name, &error)) {
            PartitionTable table;
            // A table that is read but has no partitions counts like no table, and the disk falls
            // through to a single free area.
            if (ReadPartitionTable(*source, sectorSize, &table) == kErrorSuccess && !table.partitions.empty()) {
                // These entries are already in sectors, unlike those of ListDiskVolumes, and need
                // no division.
                disks_[diskNumber] = TableEntries(*source, table, diskNumber, kSectorsPerCylinder);
                continue;
            }
        }
        // An area for a whole disk starts at sector 0, not after the first track.
        disks_[diskNumber].push_back(freeArea(diskNumber, 0, length, sectorSize));
    }
}

void VolumeEnumerator::SortEntries() {
    for (auto& [disk, entries] : disks_) {
        std::stable_sort(
            entries.begin(), entries.end(),
            [](const DiskVolumeInfo& a, const DiskVolumeInfo& b) { return a.startSector < b.startSector; });
    }
}

// The counter also moves past entries that already have a letter, so a number given here is the
// entry's place in the whole list, counted from 1. Free areas use up numbers too.
void VolumeEnumerator::NumberEntries() {
    std::uint16_t counter = 1;
    for (auto& [disk, entries] : disks_) {
        for (auto& entry : entries) {
            if (entry.letter == kNoLetter) entry.letter = counter;
            ++counter;
        }
    }
}

// The cursor is a disk number and an index into that disk's entries. lower_bound steps over disk
// numbers that have no entries, and the index returns to 0 on reaching a new disk. After the last
// entry the cursor stays put, so further calls keep returning false until a refresh.
bool VolumeEnumerator::NextVolume(DiskVolumeInfo* entry) {
    for (auto it = disks_.lower_bound(cursorDisk_); it != disks_.end(); ++it) {
        if (it->first != cursorDisk_) {
            cursorDisk_ = it->first;
            cursorIndex_ = 0;
        }
        if (cursorIndex_ < it->second.size()) {
            *entry = it->second[cursorIndex_++];
            return true;
        }
    }
    return false;
}

// An entry is recognised by disk number and start sector, not by letter, because numbers shift
// when volumes come or go. The two vectors must be different objects, since removed is cleared
// before previous is read. If the refresh fails the current list is empty, and every previous
// entry is reported as removed.
void VolumeEnumerator::FindRemovedVolumes(const std::vector<DiskVolumeInfo>& previous,
                                          std::vector<DiskVolumeInfo>* removed) {
    removed->clear();
    RefreshVolumes();
    std::vector<DiskVolumeInfo> current;
    CopyVolumes(&current);
    for (const auto& old : previous) {
        const bool present = std::any_of(current.begin(), current.end(), [&](const DiskVolumeInfo& now) {
            return now.diskNumber == old.diskNumber && now.startSector == old.startSector;
        });
        if (!present) removed->push_back(old);
    }
}

void VolumeEnumerator::CopyVolumes(std::vector<DiskVolumeInfo>* entries) const {
    entries->clear();
    for (const auto& [disk, list] : disks_) entries->insert(entries->end(), list.begin(), list.end());
}

// Free areas carry numbers as well, so a matching number alone is not enough. The pointer stays
// valid as long as entries_ is not changed.
const DiskVolumeInfo* EnumeratedVolumeQueries::FindVolume(std::uint16_t letter) const {
    for (const auto& entry : entries_) {
        if (entry.letter == letter && entry.IsVolume()) return &entry;
    }
    return nullptr;
}

int EnumeratedVolumeQueries::FreeBytes(std::uint16_t letter, std::uint64_t* bytes) {
    *bytes = 0;
    const DiskVolumeInfo* volume = FindVolume(letter);
    if (volume == nullptr) return kErrorPathNotFound;
    // Asked afresh: free space changes while the program runs.
    std::uint64_t total = 0;
    // A volume that is not mounted has an empty mount point and gives kErrorNotReady, with bytes
    // still 0.
    if (!MountedSpace(volume->mountPoint, &total, bytes)) return kErrorNotReady;
    return kErrorSuccess;
}

int EnumeratedVolumeQueries::FileSystemName(std::uint16_t letter, std::string* name) {
    name->clear();
    const DiskVolumeInfo* volume = FindVolume(letter);
    if (volume == nullptr) return kErrorPathNotFound;
    if (volume->fileSystemName.empty()) return kErrorNotSupported;
    *name = volume->fileSystemName;
    return kErrorSuccess;
}

int EnumeratedVolumeQueries::DevicePath(std::uint16_t letter, std::string* path) {
    path->clear();
    const DiskVolumeInfo* volume = FindVolume(letter);
    if (volume == nullptr) return kErrorPathNotFound;
    *path = volume->volumePath;
    return kErrorSuccess;
}

// The entries are copied, so a later refresh of the enumerator does not change the answers of an
// object made earlier.
std::shared_ptr<IVolumeQueries> MakeVolumeQueries(const VolumeEnumerator& enumerator) {
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);
    return std::make_shared<EnumeratedVolumeQueries>(std::move(entries));
}

}  // namespace sl
