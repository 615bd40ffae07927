/*
 * Asks libblkid about a region of a device through a short-lived handle that owns both the
 * descriptor and the probe. ProbePartitionTypes looks at the whole disk and reduces each
 * partition's type to one byte; ProbeFileSystem looks at one byte range and turns libblkid's names
 * into those of the disk list. Each call opens the device anew, so no state is shared between
 * them.
 */
#include "disks/VolumeProbe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Text.h"

namespace sl {

namespace {

// Owns the descriptor and the probe together. The probe works on the descriptor without owning it,
// so the destructor frees the probe first and then closes the file. Copying is barred because two
// owners would release both twice.
class ProbeHandle {
  public:
    explicit ProbeHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0) probe_ = blkid_new_probe();
    }
    ~ProbeHandle() {
        if (probe_ != nullptr) blkid_free_probe(probe_);
        if (fd_ >= 0) ::close(fd_);
    }
    ProbeHandle(const ProbeHandle&) = delete;
    ProbeHandle& operator=(const ProbeHandle&) = delete;

    // Null covers a failed open, a failed allocation and a region libblkid refuses. A size of 0
    // means up to the end of the device. The probe still belongs to the handle and must not
    // outlive it.
    blkid_probe Get(std::uint64_t offset, std::uint64_t size) {
        if (probe_ == nullptr) return nullptr;
        if (blkid_probe_set_device(probe_, fd_, static_cast<blkid_loff_t>(offset),
                                   static_cast<blkid_loff_t>(size)) != 0) {
            return nullptr;
        }
        return probe_;
    }

  private:
    int fd_ = -1;
    blkid_probe probe_ = nullptr;
};

// The looked-up text belongs to the probe, so it is copied into a string that can outlive the
// handle. A missing value gives an empty string.
std::string Value(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    if (blkid_probe_lookup_value(probe, name, &data, nullptr) != 0 || data == nullptr) return {};
    return data;
}

}  // namespace

std::uint8_t MbrTypeOfGptType(const std::string& guid) {
    struct Pair {
        const char* guid;
        std::uint8_t type;
    };
    static constexpr Pair kTypes[] = {
        {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", 0x07},  // Microsoft basic data
        {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", 0x27},  // Windows recovery
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", 0xEF},  // EFI system
        {"0fc63daf-8483-4772-8e79-3d69d8477de4", 0x83},  // Linux file system
        {"4f68bce3-e8cd-4db1-96e7-fbcaf984b709", 0x83},  // Linux root (x86-64)
        {"933ac7e1-2eb4-4f13-b844-0e14e2aef915", 0x83},  // Linux /home
        {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", 0x82},  // Linux swap
        {"e6d6d379-f507-44c2-a23c-238f2a3df928", 0x8E},  // Linux LVM
        {"a19d880f-05fc-4d3b-a006-743f0f84911e", 0xFD},  // Linux RAID
    };
    for (const auto& pair : kTypes) {
        if (AsciiCaseEqual(guid, pair.guid)) return pair.type;
    }
    return 0;
}

bool ProbePartitionTypes(const std::string& diskPath, std::map<int, std::uint8_t>* types) {
    types->clear();
    ProbeHandle handle(diskPath);
    blkid_probe probe = handle.Get(0, 0);
    if (probe == nullptr) return false;
    blkid_partlist list = blkid_probe_get_partitions(probe);
    if (list == nullptr) return false;
    blkid_parttable table = blkid_partlist_get_table(list);
    const std::string scheme =
        table != nullptr && blkid_parttable_get_type(table) != nullptr ? blkid_parttable_get_type(table) : "";
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition partition = blkid_partlist_get_partition(list, i);
        if (partition == nullptr) continue;
        const int number = blkid_partition_get_partno(partition);
        std::uint8_t type = 0;
        // A GPT holds a GUID instead of a type byte, so it goes through the translation table;
        // other tables supply the number directly.
        if (scheme == "gpt") {
            const char* guid = blkid_partition_get_type_string(partition);
            type = guid != nullptr ? MbrTypeOfGptType(guid) : 0;
        } else {
            type = static_cast<std::uint8_t>(blkid_partition_get_type(partition));
        }
        // If a partition number occurs twice, emplace keeps the first type.
        types->emplace(number, type);
    }
    return true;
}

bool ProbeFileSystem(const std::string& devicePath, std::uint64_t offset, std::uint64_t size,
                     FileSystemProbe* result) {
    *result = FileSystemProbe{};
    ProbeHandle handle(devicePath);
    blkid_probe probe = handle.Get(offset, size);
    if (probe == nullptr) return false;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    // With the partition search off, only superblocks can answer for the region.
    blkid_probe_enable_partitions(probe, 0);
    // Zero means exactly one result. Nothing found, conflicting signatures and read errors are
    // other values, and in all these cases no name is given.
    if (blkid_do_safeprobe(probe) != 0) return false;
    const std::string type = Value(probe, "TYPE");
    if (type.empty()) return false;
    if (type == "vfat") {
        // FAT12 and FAT16 are both shown as "FAT".
        result->name = Value(probe, "VERSION") == "FAT32" ? "FAT32" : "FAT";
    } else if (type == "ntfs") {
        result->name = "NTFS";
    } else if (type == "exfat") {
        result->name = "exFAT";
    } else {
        result->name = type;
    }
    result->label = Value(probe, "LABEL");
    return true;
}

}  // namespace sl
