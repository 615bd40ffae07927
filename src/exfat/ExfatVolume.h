#pragma once
// An exFAT volume: its boot sector decoded, and checked reads of its FAT, its
// clusters and its allocation bitmap. Every value from the disk is checked
// against the volume before it is used; reads never leave the volume.

#include <cstdint>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "platform/ByteView.h"

namespace sl {

struct ExfatVolume {
    std::uint32_t sectorShift = 9;
    std::uint32_t clusterShift = 0;     // sectors per cluster, as a power of two
    std::uint64_t volumeLength = 0;     // in its own sectors
    std::uint32_t fatOffset = 0;        // sectors from the volume start
    std::uint32_t fatLength = 0;
    std::uint32_t heapOffset = 0;       // sectors to cluster 2
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;

    std::uint64_t SectorBytes() const { return 1ULL << sectorShift; }
    std::uint64_t ClusterBytes() const { return 1ULL << (sectorShift + clusterShift); }
    bool IsDataCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster < 2ULL + clusterCount; }
    // Byte offset of a data cluster from the volume start.
    std::uint64_t ClusterOffset(std::uint32_t cluster) const {
        return (static_cast<std::uint64_t>(heapOffset) << sectorShift) + (static_cast<std::uint64_t>(cluster - 2) << (sectorShift + clusterShift));
    }
};

// The boot sector test: name, zero field, sizes within the format's limits,
// FAT and heap where they can be. Fills *volume when it passes.
bool DecodeExfatBootSector(ByteView boot, ExfatVolume* volume);

class ExfatVolumeReader {
public:
    // partitionStart in the reader's sectors. 0, or 87 when the boot sector is
    // not exFAT.
    int Open(DiskReader* reader, std::uint64_t partitionStart, ByteView boot);
    bool IsOpen() const { return open_; }
    const ExfatVolume& Volume() const { return volume_; }
    std::uint64_t PartitionStart() const { return partitionStart_; }
    // Bytes the target holds from the volume start, no more than the volume.
    std::uint64_t VolumeBytes() const { return volumeBytes_; }
    DiskReader* Reader() const { return reader_; }

    // Reads bytes at a volume offset; *got says how many arrived (fewer at
    // the volume's end). 30 on a failed read.
    int ReadBytes(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) const;
    // One cluster into buffer (resized); false when it cannot be read whole.
    bool ReadCluster(std::uint32_t cluster, std::vector<unsigned char>* buffer) const;

    // The FAT entry of a cluster; 0 when it cannot be read.
    std::uint32_t FatEntry(std::uint32_t cluster);

    // The allocation bitmap from the root folder's bitmap entry; false when
    // there is none that fits the volume.
    bool LoadBitmap();
    bool HasBitmap() const { return !bitmap_.empty(); }
    // Without a bitmap every cluster counts as free.
    bool InUse(std::uint32_t cluster) const;

    // The absolute sector (in the reader's sectors) of a volume byte offset.
    std::uint64_t AbsoluteSector(std::uint64_t offset) const {
        return partitionStart_ + offset / (reader_ != nullptr ? reader_->sectorSize : 512);
    }

private:
    DiskReader* reader_ = nullptr;
    bool open_ = false;
    ExfatVolume volume_;
    std::uint64_t partitionStart_ = 0;
    std::uint64_t volumeBytes_ = 0;
    // A window of the FAT, refilled when a lookup falls outside it.
    std::vector<unsigned char> fatWindow_;
    std::uint64_t fatWindowStart_ = 0;  // first entry held
    std::vector<unsigned char> bitmap_;
};

}  // namespace sl
