#pragma once
// The disk list: every volume of every whole disk, the unallocated areas
// between and after them, and whole disks without any listed volume. Read
// from sysfs (partitions, their start and size), libblkid (partition types,
// file system and label) and the mount table (free space of mounted volumes).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "disks/DiskVolumeInfo.h"

namespace sl {

// A gap must be longer than one cylinder of the synthesised geometry
// (255 heads x 63 sectors) to be listed.
inline constexpr std::uint64_t kSectorsPerTrack = 63;
inline constexpr std::uint64_t kSectorsPerCylinder = 255 * kSectorsPerTrack;
// Whole disks are looked for up to this disk number.
inline constexpr int kMaxDiskNumber = 127;

class VolumeEnumerator {
  public:
    // mountInfoPath is the mount table to read (tests give a fake one).
    explicit VolumeEnumerator(std::string mountInfoPath = "/proc/self/mountinfo");

    // Rebuilds the list; false only when the block devices cannot be listed
    // at all, and the list is then empty. Resets the cursor.
    bool RefreshVolumes();
    // Hands out the entries disk by disk (ascending number), each disk's in
    // list order; false after the last.
    bool NextVolume(DiskVolumeInfo* entry);
    // Refreshes and returns the previous entries whose disk and start sector
    // no longer occur.
    void FindRemovedVolumes(const std::vector<DiskVolumeInfo>& previous,
                            std::vector<DiskVolumeInfo>* removed);
    // All entries in NextVolume order.
    void CopyVolumes(std::vector<DiskVolumeInfo>* entries) const;

    // Sector size of the disk read last; 512 before any.
    std::uint32_t BytesPerSector() const { return bytesPerSector_; }

  private:
    struct Mount {
        std::uint64_t deviceNumber = 0;
        std::string source;
        std::string mountPoint;
    };

    void ListDiskVolumes(int diskNumber, const std::string& diskName, const std::vector<Mount>& mounts);
    void AddUnallocatedAreas(const std::vector<std::string>& diskNames);
    void SortEntries();
    void NumberEntries();

    std::string mountInfoPath_;
    std::uint32_t bytesPerSector_ = 512;
    int cursorDisk_ = 0;
    std::size_t cursorIndex_ = 0;
    std::map<int, std::vector<DiskVolumeInfo>> disks_;
};

// Answers the volume queries (free space, file system name, device) from a
// list of entries, by their number.
class EnumeratedVolumeQueries final : public IVolumeQueries {
  public:
    explicit EnumeratedVolumeQueries(std::vector<DiskVolumeInfo> entries) : entries_(std::move(entries)) {}
    int FreeBytes(std::uint16_t letter, std::uint64_t* bytes) override;
    int FileSystemName(std::uint16_t letter, std::string* name) override;
    int DevicePath(std::uint16_t letter, std::string* path) override;

  private:
    const DiskVolumeInfo* FindVolume(std::uint16_t letter) const;
    std::vector<DiskVolumeInfo> entries_;
};

// Volume queries that answer from the enumerator's current list.
std::shared_ptr<IVolumeQueries> MakeVolumeQueries(const VolumeEnumerator& enumerator);

}  // namespace sl
