/*
 * Turns a boot sector into the geometry needed to find and read data on an NTFS volume.
 * DecodeNtfsBootSector fills in everything but mftRuns; the caller has to load that run list
 * before RecordToSector can place a record, since an empty list gives partitionStart for any
 * number. ReadVolumeSectors takes absolute sectors, as RecordToSector returns them, and refuses
 * ranges outside the volume.
 */
#include "ntfs/NtfsVolume.h"

#include "ntfs/NtfsLayout.h"
#include "platform/Errors.h"

namespace sl {

namespace {

// Clusters are at most 2^16 sectors; larger exponents describe no volume.
constexpr unsigned kMaxClusterShift = 16;

bool IsSupportedSectorSize(unsigned bytes) {
    return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

}  // namespace

bool DecodeNtfsBootSector(ByteView boot, std::uint64_t partitionStart, std::uint64_t sectorCount,
                          NtfsVolume* volume) {
    // Filled locally, so that a failed decode leaves *volume as it was.
    NtfsVolume v;
    v.partitionStart = partitionStart;
    v.sectorCount = sectorCount;
    unsigned bytesPerSector = boot.U16(ntfs::kBootBytesPerSector);
    if (bytesPerSector == 0) bytesPerSector = 512;
    if (!IsSupportedSectorSize(bytesPerSector)) return false;
    v.bytesPerSector = static_cast<std::int32_t>(bytesPerSector);

    // The byte is signed: values of 0x80 and above give the cluster size as a
    // power of two, as large-cluster volumes store it.
    const auto raw = static_cast<std::int8_t>(boot.U8(ntfs::kBootSectorsPerCluster));
    if (raw == 0) return false;
    if (raw > 0) {
        v.sectorsPerCluster = raw;
    } else {
        // 0xF8 reads as -8, so shift is 8 and a cluster has 1 << 8 = 256 sectors.
        const unsigned shift = static_cast<unsigned>(-static_cast<int>(raw));
        if (shift > kMaxClusterShift) return false;
        v.sectorsPerCluster = 1 << shift;
    }
    v.sectorsPerRecord = bytesPerSector == 512 ? 2 : 1;
    v.recordSize = v.bytesPerSector * v.sectorsPerRecord;

    std::uint64_t mftOffset = 0;
    // A damaged cluster number can push the product past 64 bits; wrapped, it would point at an
    // unrelated sector.
    if (__builtin_mul_overflow(boot.U64(ntfs::kBootMftCluster), static_cast<std::uint64_t>(v.sectorsPerCluster),
                               &mftOffset) ||
        !CheckedAdd(partitionStart, mftOffset, &v.mftStart)) {
        return false;
    }
    *volume = std::move(v);
    return true;
}

std::uint64_t RecordToSector(const NtfsVolume& volume, std::uint64_t recordNumber) {
    std::uint64_t target = 0;
    if (volume.sectorsPerCluster <= 0 ||
        __builtin_mul_overflow(recordNumber, static_cast<std::uint64_t>(volume.sectorsPerRecord), &target)) {
        return volume.partitionStart;
    }
    // Sectors of the MFT in the runs already passed. At 2 sectors per record, record 40 gives
    // target 80; after a first run of 64 sectors it lies 16 sectors into the second.
    std::uint64_t covered = 0;
    RunCursor cursor(volume.partitionStart, static_cast<std::uint32_t>(volume.sectorsPerCluster));
    for (const DataRun& run : volume.mftRuns) {
        const RunExtent extent = cursor.Next(run);
        if (target >= covered && target - covered < extent.size) {
            // A sparse extent has no sectors on the disk to point at.
            if (!extent.valid || extent.sparse) return volume.partitionStart;
            return extent.pos + (target - covered);
        }
        if (!CheckedAdd(covered, extent.size, &covered)) break;
    }
    return volume.partitionStart;
}

int ReadVolumeSectors(DiskReader& reader, const NtfsVolume& volume, std::uint64_t sector, std::int32_t count,
                      void* buffer, std::int32_t* sectorsRead) {
    *sectorsRead = 0;
    if (count < 0 || sector < volume.partitionStart) return kErrorInvalidParameter;
    const std::uint64_t offset = sector - volume.partitionStart;
    // Comparing with what is left after offset avoids a sum that could overflow. A count of 0 at
    // the very end of the volume passes.
    if (offset > volume.sectorCount || static_cast<std::uint64_t>(count) > volume.sectorCount - offset) {
        return kErrorInvalidParameter;
    }
    return ReadSectors(reader, sector, count, volume.bytesPerSector, buffer, sectorsRead);
}

}  // namespace sl
