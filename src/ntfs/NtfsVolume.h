#pragma once
// The geometry of an NTFS volume as its boot sector gives it, and the map from
// MFT record numbers to sectors through the $MFT's own run list.

#include <cstdint>

#include "core/DiskReader.h"
#include "ntfs/DataRun.h"
#include "ntfs/NtfsLayout.h"
#include "platform/ByteView.h"

namespace sl {

struct NtfsVolume {
    std::uint64_t partitionStart = 0;  // absolute sector of the volume's first sector
    std::uint64_t sectorCount = 0;     // length of the volume in its own sectors
    std::int32_t bytesPerSector = 512;
    std::int32_t sectorsPerCluster = 0;
    std::int32_t sectorsPerRecord = 2;  // 2 on 512-byte sectors, else 1
    std::int32_t recordSize = 1024;     // bytesPerSector * sectorsPerRecord
    std::uint64_t mftStart = 0;         // absolute sector of record 0
    RunList mftRuns;                    // of the $MFT's unnamed $DATA

    std::int32_t ClusterBytes() const { return sectorsPerCluster * bytesPerSector; }
};

// Decodes the geometry from a boot sector; false when its sector size or
// cluster size cannot describe a volume (the fields are then unusable).
bool DecodeNtfsBootSector(ByteView boot, std::uint64_t partitionStart, std::uint64_t sectorCount,
                          NtfsVolume* volume);

// The sectors a volume spans by its boot sector, the backup boot sector after
// the counted ones included.
inline std::uint64_t NtfsVolumeSectors(ByteView boot) { return boot.U64(ntfs::kBootTotalSectors) + 1; }

// The absolute sector of MFT record recordNumber; partitionStart when no run
// of the MFT holds it (which then fails the "FILE" check).
std::uint64_t RecordToSector(const NtfsVolume& volume, std::uint64_t recordNumber);

// Reads count sectors of the volume's sector size at an absolute sector; 87
// when the range does not lie inside the volume, else as ReadSectors.
int ReadVolumeSectors(DiskReader& reader, const NtfsVolume& volume, std::uint64_t sector, std::int32_t count,
                      void* buffer, std::int32_t* sectorsRead);

}  // namespace sl
