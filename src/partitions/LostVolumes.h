#pragma once
// Volumes of a disk whose partition table is gone (zeroed, deleted, never
// written back): found by their boot sectors or the backups of them, each
// checked against the disk (its size must fit, its FAT or MFT must be where
// the boot sector says) before it is offered as a volume.

#include <cstdint>
#include <vector>

#include "core/FileSystemDetection.h"
#include "platform/ByteSource.h"
#include "platform/ByteView.h"

namespace sl {

struct FoundVolume {
    std::uint64_t startSector = 0;  // in 512-byte sectors
    std::uint64_t sectorCount = 0;
    FileSystemClass fsClass = FileSystemClass::kOther;
    bool fromBackup = false;  // only its backup boot sector was seen
};

// Takes sectors one at a time (a sweep over the disk offers each one), then
// checks what they suggest.
class LostVolumeFinder {
public:
    explicit LostVolumeFinder(std::uint64_t diskSectors) : diskSectors_(diskSectors) {}
    // bytes: at least the 512 bytes of the sector.
    void Offer(std::uint64_t sector, ByteView bytes);
    // The volumes that hold up, by start, none overlapping another.
    std::vector<FoundVolume> Finish(ByteSource& source) const;

private:
    struct Candidate {
        std::uint64_t start = 0;
        std::uint64_t count = 0;
        FileSystemClass fsClass = FileSystemClass::kOther;
        bool backup = false;
    };
    std::uint64_t diskSectors_;
    std::vector<Candidate> candidates_;
};

// The quick form: only the sectors where partitioning tools put volumes
// (every MiB and every cylinder of 255 x 63 sectors, and the first track),
// at most maxReads of them, with the places of the backups next to them (a
// few sectors in, and the sector before, where an NTFS volume ending there
// keeps its copy).
std::vector<FoundVolume> SearchLostVolumes(ByteSource& source, std::uint64_t maxReads = 262144);

}  // namespace sl
