#pragma once
// The geometry of a FAT12/16/32 volume as its boot sector gives it, and the
// checked reads every FAT engine makes through it: volume sectors, clusters,
// FAT entries through a window of at most 16 MiB, and folder levels from the
// "." and ".." entries.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/DiskReader.h"
#include "core/FatLayout.h"
#include "platform/ByteView.h"

namespace sl {

enum class FatType { kFat12, kFat16, kFat32 };

struct FatVolume {
    std::uint32_t sectorSize = 512;
    std::uint32_t sectorsPerCluster = 0;
    FatType type = FatType::kFat16;
    bool isFat32 = false;
    std::uint32_t rootCluster = 0;      // FAT32: from the boot sector; FAT12/16: 0 stands for the root area
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t fatSectors = 0;       // one FAT
    std::uint32_t rootEntries = 0;      // FAT12/16 root area
    std::uint32_t rootSectors = 0;
    std::uint64_t rootStart = 0;        // FAT12/16: first sector of the root area, from the volume start
    std::uint64_t dataStart = 0;        // sectors from the volume start to cluster 2
    std::uint64_t totalSectors = 0;
    std::uint32_t clusterCount = 0;     // data clusters: 2 .. clusterCount + 1
    std::uint32_t maxCluster = 0;       // highest cluster with both data and a FAT entry

    std::uint32_t ClusterBytes() const { return sectorsPerCluster * sectorSize; }
    bool IsDataCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster <= maxCluster; }
    // First sector of a data cluster, from the volume start.
    std::uint64_t ClusterSector(std::uint32_t cluster) const {
        return dataStart + static_cast<std::uint64_t>(cluster - 2) * sectorsPerCluster;
    }
    // The cluster an entry starts at; the high word counts only on FAT32.
    std::uint32_t EntryCluster(ByteView entry) const;
};

// Decodes and checks the boot sector; false when the geometry cannot be a
// FAT volume's (sector size, sectors per cluster, FAT count or sizes out of
// range, no data area).
bool DecodeFatVolume(ByteView boot, FatVolume* volume);

// The sectors a volume spans by its boot sector.
inline std::uint32_t FatVolumeSectors(ByteView boot) {
    return boot.U16(fat::kTotalSectors16Offset) != 0 ? boot.U16(fat::kTotalSectors16Offset)
                                                     : boot.U32(fat::kTotalSectors32Offset);
}

// Reads a FAT volume that lies on a disk reader from a given device sector.
class FatVolumeReader {
public:
    static constexpr std::uint32_t kFatWindowBytes = 16 * 1024 * 1024;

    // Decodes the boot sector and fills the FAT window from the first FAT.
    // 87 when the boot sector is not usable (the reader is then not used).
    int Open(DiskReader* reader, std::uint64_t startDeviceSector, ByteView boot);
    bool IsOpen() const { return reader_ != nullptr; }
    const FatVolume& Volume() const { return volume_; }
    // First sector of the volume on the disk, in volume sectors.
    std::uint64_t PartitionStart() const { return partitionStart_; }
    // Length of the target in volume sectors.
    std::uint64_t TargetSectors() const { return targetSectors_; }
    DiskReader* Reader() const { return reader_; }
    // The reader's sector where a volume sector starts.
    std::uint64_t DeviceSectorOf(std::uint64_t volumeSector) const {
        return (partitionByteOffset_ + volumeSector * volume_.sectorSize) / (reader_ != nullptr ? reader_->sectorSize : 512);
    }

    // Whole volume sectors from the volume start; *got counts those that arrived.
    int ReadSectors(std::uint64_t volumeSector, std::uint32_t count, unsigned char* buffer, std::uint32_t* got);
    // One data cluster, or with cluster 0 on FAT12/16 the root area.
    int ReadCluster(std::uint32_t cluster, std::vector<unsigned char>* buffer, std::uint32_t* bytesRead);

    // The FAT entry of a cluster; 0 (free) when the lookup fails.
    std::uint32_t ReadFatEntry(std::uint32_t cluster);
    bool IsEndMark(std::uint32_t value) const;
    // The cluster after this one: the FAT link, or for a free entry the next
    // cluster when that is free too. False when there is none.
    bool NextCluster(std::uint32_t cluster, std::uint32_t* next);

    // Parent steps from a folder up to the root, read from the ".." entries;
    // 0 for the root and for clusters that do not start a folder. memo keeps
    // levels already worked out (may be null).
    int FolderLevel(std::uint32_t cluster, std::unordered_map<std::uint32_t, int>* memo);

private:
    bool LoadWindow(std::uint64_t fatSector);

    DiskReader* reader_ = nullptr;
    FatVolume volume_;
    std::uint64_t partitionStart_ = 0;
    std::uint64_t partitionByteOffset_ = 0;
    std::uint64_t targetSectors_ = 0;
    std::uint32_t deviceSectorsPerSector_ = 1;
    std::vector<unsigned char> fatCache_;
    bool haveCache_ = false;
    std::uint64_t fatWindowStart_ = 0;   // first FAT sector held in the cache
    std::uint32_t windowSectors_ = 0;    // sectors the cache holds now
    std::uint32_t windowCapacity_ = 0;   // sectors the cache can hold
};

}  // namespace sl
