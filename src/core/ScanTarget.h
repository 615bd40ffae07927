#pragma once
// One entry of the disk list, and what a selectable row hands to the jobs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/IFileRecoveryParse.h"

namespace sl {

// Before numbering, entries without a letter carry this one.
inline constexpr std::uint16_t kNoLetter = '*';

// Three kinds: a volume (partitionType non-zero), an unallocated area between
// or after volumes, and a whole disk without listed volumes (both with
// partitionType 0, empty texts and freeBytes == totalBytes).
struct DiskVolumeInfo {
    // Linux volumes have no drive letters: after numbering every entry holds
    // its 1-based position in the whole list.
    std::uint16_t letter = kNoLetter;
    std::uint8_t partitionType = 0;  // 7 NTFS, 0x0B FAT32, 6 FAT, 0 free area or whole disk
    std::int32_t diskNumber = -1;
    std::int32_t partitionNumber = -1;
    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;
    std::string fileSystemName;
    std::string volumePath;   // the volume's device, "/dev/sdb1"
    std::string volumeLabel;
    std::string mountPoint;          // where it is mounted; empty when it is not
    std::uint64_t deviceNumber = 0;  // the volume's dev_t, 0 when unknown

    bool IsVolume() const { return partitionType != 0; }
};

struct ScanTarget {
    std::optional<DiskVolumeInfo> volume;      // none for an image file
    std::unique_ptr<IFileRecoveryParse> engine;  // made by the last scan
    std::string imagePath;                     // empty for a disk row
    std::uint16_t imageNumber = 0;

    bool IsDiskTarget() const { return imagePath.empty() && volume.has_value(); }
    // The label the target's records carry: the letter, or the image number.
    std::uint16_t Label() const { return IsDiskTarget() ? volume->letter : imageNumber; }
};

// A drive letter in the Windows sense (only image-less targets on other
// systems have one); Linux volumes are numbered instead.
inline bool IsLetter(std::uint16_t value) {
    return (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
}

}  // namespace sl
