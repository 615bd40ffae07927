/*
 * Turns a FAT boot sector into a checked geometry, then reads sectors, clusters, FAT links and
 * folder depths through it. DecodeFatVolume works on bytes alone; FatVolumeReader::Open calls it,
 * tries the backup boot sector if needed and clamps the result to the target. Open has to succeed
 * before the reads, since it sets the geometry, offsets and FAT window they share. Cluster, window
 * and folder reads go through the member ReadSectors, which converts volume sectors to device
 * sectors, and NextCluster builds on ReadFatEntry, which moves the window when an entry lies
 * outside it.
 */
#include "fat/FatVolume.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "core/FatLayout.h"
#include "platform/Errors.h"

namespace sl {

namespace {

// Below these cluster counts a volume is FAT12 or FAT16 whatever its label says.
constexpr std::uint32_t kFat12MaxClusters = 4084;
constexpr std::uint32_t kDirEntryBytes = 32;

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::uint32_t FatEntryBits(FatType type) {
    switch (type) {
        case FatType::kFat12: return 12;
        case FatType::kFat16: return 16;
        case FatType::kFat32: return 32;
    }
    return 16;
}

}  // namespace

std::uint32_t FatVolume::EntryCluster(ByteView entry) const {
    const std::uint32_t low = entry.U16(fat::kClusterLowOffset);
    return isFat32 ? (static_cast<std::uint32_t>(entry.U16(fat::kClusterHighOffset)) << 16) | low : low;
}

// Works on a local copy and assigns *volume only at the end, so a failed decode leaves the
// caller's geometry as it was.
bool DecodeFatVolume(ByteView boot, FatVolume* volume) {
    FatVolume v;
    v.sectorSize = boot.U16(fat::kBytesPerSectorOffset);
    v.sectorsPerCluster = boot.U8(fat::kSectorsPerClusterOffset);
    v.reservedSectors = boot.U16(fat::kReservedSectorsOffset);
    v.fatCount = boot.U8(fat::kFatCountOffset);
    v.rootEntries = boot.U16(fat::kRootEntriesOffset);
    const std::uint32_t fatSectors16 = boot.U16(fat::kFatSectors16Offset);
    v.isFat32 = boot.Matches(fat::kFat32TypeOffset, "FAT32   ") || fatSectors16 == 0;
    v.fatSectors = v.isFat32 ? boot.U32(fat::kFatSectors32Offset) : fatSectors16;
    v.totalSectors = boot.U16(fat::kTotalSectors16Offset);
    if (v.totalSectors == 0) v.totalSectors = boot.U32(fat::kTotalSectors32Offset);

    if (v.sectorSize < 512 || v.sectorSize > 4096 || !IsPowerOfTwo(v.sectorSize)) return false;
    if (!IsPowerOfTwo(v.sectorsPerCluster) || v.sectorsPerCluster > 128) return false;
    if (v.reservedSectors == 0 || v.fatCount == 0 || v.fatSectors == 0) return false;

    const std::uint64_t fatArea = static_cast<std::uint64_t>(v.fatCount) * v.fatSectors;
    if (v.isFat32) {
        v.rootEntries = 0;
        v.rootSectors = 0;
        v.rootCluster = boot.U32(fat::kRootClusterOffset);
    } else {
        // The real size of the root area, not an assumed one: floppies hold 224 entries.
        v.rootSectors = (v.rootEntries * kDirEntryBytes + v.sectorSize - 1) / v.sectorSize;
        v.rootCluster = 0;
    }
    v.rootStart = v.reservedSectors + fatArea;
    v.dataStart = v.rootStart + v.rootSectors;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge cluster
    // count.
    if (v.totalSectors <= v.dataStart) return false;

    const std::uint64_t clusters = (v.totalSectors - v.dataStart) / v.sectorsPerCluster;
    if (clusters == 0) return false;
    // The cap keeps the last cluster number, count + 1, at 0x0FFFFFF6 or less, below FAT32's
    // bad-cluster mark 0x0FFFFFF7 and its end marks.
    v.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, 0x0FFFFFF5));
    // 4084 clusters give FAT12, 4085 give FAT16. The type is needed next, as it sets the width of
    // a FAT entry.
    if (!v.isFat32) v.type = v.clusterCount <= kFat12MaxClusters ? FatType::kFat12 : FatType::kFat16;
    else v.type = FatType::kFat32;

    // Clusters past the end of the FAT have no entry and are not used.
    const std::uint64_t fatEntries = static_cast<std::uint64_t>(v.fatSectors) * v.sectorSize * 8 / FatEntryBits(v.type);
    // Clusters are numbered from 2, so the last is count + 1, while a FAT of n entries reaches n -
    // 1. A floppy with 2847 clusters and a 9-sector FAT12 gives 2848 by data and 9 * 512 * 8 / 12
    // - 1 = 3071 by FAT; the smaller, 2848, is taken.
    const std::uint64_t lastByData = static_cast<std::uint64_t>(v.clusterCount) + 1;
    const std::uint64_t lastByFat = fatEntries >= 1 ? fatEntries - 1 : 0;
    v.maxCluster = static_cast<std::uint32_t>(std::min(lastByData, lastByFat));
    if (v.maxCluster < 2) return false;
    if (v.isFat32 && !v.IsDataCluster(v.rootCluster)) return false;
    *volume = v;
    return true;
}

namespace {

// Whether a geometry can be the target's: its sectors whole device sectors,
// and the volume, or at least its FATs, on the target.
bool GeometryFits(const FatVolume& volume, std::uint32_t deviceSector, std::uint64_t targetBytes) {
    if (deviceSector == 0 || volume.sectorSize % deviceSector != 0) return false;
    return volume.totalSectors * volume.sectorSize <= targetBytes;
}

// FAT32 keeps a copy of its boot sector in sector 6.
constexpr std::uint64_t kBackupBootSector = 6;

}  // namespace

// Keeps the pointer without owning it, so the reader must outlive its use here. reader_ is cleared
// first and set only once the geometry is accepted; after a failure IsOpen is false.
int FatVolumeReader::Open(DiskReader* reader, std::uint64_t startDeviceSector, ByteView boot) {
    reader_ = nullptr;
    FatVolume volume;
    if (reader == nullptr || !reader->handle) return kErrorInvalidParameter;
    const bool primary = DecodeFatVolume(boot, &volume);
    const std::uint64_t deviceBytes0 =
        reader->sectorCount > startDeviceSector ? (reader->sectorCount - startDeviceSector) * reader->sectorSize : 0;
    // A primary that fits is taken as it is; otherwise a fitting FAT32 backup replaces it. Failing
    // that, a primary that decoded with the device's own sector size is still kept, although
    // larger than the target, and is clamped further down.
    if (!primary || !GeometryFits(volume, reader->sectorSize, deviceBytes0)) {
        // One wrong field in the boot sector: the backup may be whole.
        std::vector<unsigned char> backup(std::max<std::uint32_t>(512, reader->sectorSize));
        std::int32_t got = 0;
        FatVolume copy;
        if (reader->sectorSize != 0 && reader->sectorCount > startDeviceSector + kBackupBootSector &&
            sl::ReadSectors(*reader, startDeviceSector + kBackupBootSector, 1,
                            static_cast<std::int32_t>(reader->sectorSize), backup.data(), &got) == kErrorSuccess &&
            got == 1 && DecodeFatVolume(ByteView(backup.data(), backup.size()), &copy) && copy.isFat32 &&
            GeometryFits(copy, reader->sectorSize, deviceBytes0)) {
            volume = copy;
        } else if (!primary || volume.sectorSize != reader->sectorSize) {
            // A sector size not the target's on a volume larger than the
            // target: at least one field is wrong, and which cannot be told.
            return kErrorInvalidParameter;
        }
    }
    const std::uint32_t deviceSector = reader->sectorSize;
    if (deviceSector == 0 || volume.sectorSize % deviceSector != 0) return kErrorInvalidParameter;
    volume_ = volume;
    deviceSectorsPerSector_ = volume.sectorSize / deviceSector;
    partitionByteOffset_ = startDeviceSector * deviceSector;
    partitionStart_ = partitionByteOffset_ / volume.sectorSize;
    const std::uint64_t deviceBytes = reader->sectorCount * deviceSector;
    targetSectors_ = deviceBytes > partitionByteOffset_ ? (deviceBytes - partitionByteOffset_) / volume.sectorSize : 0;
    reader_ = reader;
    // Clusters past the end of the target cannot be read: a boot sector that
    // claims more (a truncated image, or a hostile one) is held to the target.
    if (targetSectors_ <= volume_.dataStart) {
        // A maximum of 1 makes IsDataCluster false for every number, so data clusters are refused
        // while the FAT may still be readable.
        volume_.maxCluster = 1;
    } else {
        // Rounds up, so a cluster only partly on the target still counts: 10 sectors at 4 per
        // cluster make 3 clusters, and the highest number is 4.
        const std::uint64_t present = (targetSectors_ - volume_.dataStart + volume_.sectorsPerCluster - 1) /
                                      volume_.sectorsPerCluster;
        volume_.maxCluster = static_cast<std::uint32_t>(std::min<std::uint64_t>(volume_.maxCluster, present + 1));
    }

    // The window holds at most 16 MiB, never more than one FAT, nor more
    // than the target holds from the FAT on.
    const std::uint64_t fatPresent =
        targetSectors_ > volume.reservedSectors ? targetSectors_ - volume.reservedSectors : 0;
    windowCapacity_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::min<std::uint64_t>(kFatWindowBytes / volume.sectorSize, volume.fatSectors), fatPresent));
    haveCache_ = false;
    try {
        fatCache_.assign(static_cast<std::size_t>(windowCapacity_) * volume.sectorSize, 0);
        haveCache_ = true;
    } catch (const std::bad_alloc&) {
        fatCache_.clear();
    }
    windowSectors_ = 0;
    fatWindowStart_ = 0;
    // A failed load is no error here: it leaves the window empty, so the next ReadFatEntry tries
    // again.
    if (haveCache_) LoadWindow(0);
    return kErrorSuccess;
}

int FatVolumeReader::ReadSectors(std::uint64_t volumeSector, std::uint32_t count, unsigned char* buffer,
                                 std::uint32_t* got) {
    *got = 0;
    if (reader_ == nullptr) return kErrorInvalidHandle;
    if (count == 0) return kErrorSuccess;
    // Compares by subtraction, which cannot wrap once volumeSector is known to be below
    // targetSectors_; volumeSector + count could.
    if (volumeSector >= targetSectors_ || count > targetSectors_ - volumeSector) return kErrorInvalidParameter;
    const std::uint64_t deviceCount = static_cast<std::uint64_t>(count) * deviceSectorsPerSector_;
    if (deviceCount > INT32_MAX) return kErrorInvalidParameter;
    const std::uint64_t byteOffset = partitionByteOffset_ + volumeSector * volume_.sectorSize;
    std::int32_t deviceGot = 0;
    // The sl:: prefix reaches the free function that this member hides. The division below drops
    // an incomplete volume sector: with 8 device sectors to one, 13 arrived count as 1.
    const int error = sl::ReadSectors(*reader_, byteOffset / reader_->sectorSize, static_cast<std::int32_t>(deviceCount),
                                      static_cast<std::int32_t>(reader_->sectorSize), buffer, &deviceGot);
    *got = static_cast<std::uint32_t>(deviceGot) / deviceSectorsPerSector_;
    return error;
}

int FatVolumeReader::ReadCluster(std::uint32_t cluster, std::vector<unsigned char>* buffer, std::uint32_t* bytesRead) {
    *bytesRead = 0;
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    if (cluster == 0 && !volume_.isFat32) {
        first = volume_.rootStart;
        count = volume_.rootSectors;
    } else if (volume_.IsDataCluster(cluster)) {
        first = volume_.ClusterSector(cluster);
        count = volume_.sectorsPerCluster;
    } else {
        return kErrorInvalidParameter;
    }
    buffer->resize(static_cast<std::size_t>(count) * volume_.sectorSize);
    std::uint32_t got = 0;
    const int error = ReadSectors(first, count, buffer->data(), &got);
    *bytesRead = got * volume_.sectorSize;
    return error;
}

// Refills the window from fatSector, counted from the start of the first FAT. It is emptied first,
// so that a failure cannot leave old sectors filed under the new start.
bool FatVolumeReader::LoadWindow(std::uint64_t fatSector) {
    windowSectors_ = 0;
    fatWindowStart_ = fatSector;
    if (fatSector >= volume_.fatSectors) return false;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(windowCapacity_, volume_.fatSectors - fatSector));
    const std::uint64_t first = volume_.reservedSectors + fatSector;
    // A truncated target holds fewer sectors: take what is there.
    const std::uint64_t available = first < targetSectors_ ? targetSectors_ - first : 0;
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, available));
    std::uint32_t got = 0;
    (void)ReadSectors(first, wanted, fatCache_.data(), &got);
    // Sectors that arrived before an error are still usable, so the count decides success, not the
    // error code.
    windowSectors_ = got;
    return got > 0;
}

std::uint32_t FatVolumeReader::ReadFatEntry(std::uint32_t cluster) {
    if (reader_ == nullptr) return 0;
    if (!haveCache_) return cluster + 1;
    std::uint64_t offset = 0;
    std::uint32_t width = 0;
    switch (volume_.type) {
        // FAT12 packs an entry into 1.5 bytes, so two bytes are fetched. Cluster 341 starts at
        // byte 341 + 170 = 511 and straddles two 512-byte sectors.
        case FatType::kFat12: offset = cluster + cluster / 2ULL; width = 2; break;
        case FatType::kFat16: offset = cluster * 2ULL; width = 2; break;
        case FatType::kFat32: offset = cluster * 4ULL; width = 4; break;
    }
    const std::uint64_t sectorSize = volume_.sectorSize;
    if (offset + width > static_cast<std::uint64_t>(volume_.fatSectors) * sectorSize) return 0;
    const std::uint64_t windowBegin = fatWindowStart_ * sectorSize;
    const std::uint64_t windowEnd = windowBegin + static_cast<std::uint64_t>(windowSectors_) * sectorSize;
    // The whole entry has to lie in the window. A reload starts at the sector with its first byte,
    // so an entry split by the old window's end is in one piece again once two sectors load.
    if (offset < windowBegin || offset + width > windowEnd) {
        if (!LoadWindow(offset / sectorSize)) return 0;
    }
    const ByteView window(fatCache_.data(), static_cast<std::size_t>(windowSectors_) * sectorSize);
    const std::size_t at = static_cast<std::size_t>(offset - fatWindowStart_ * sectorSize);
    if (!window.Has(at, width)) return 0;
    switch (volume_.type) {
        case FatType::kFat12: {
            const std::uint32_t pair = window.U16(at);
            // Odd clusters use the high 12 bits and even ones the low 12: a pair of 0x1234 gives
            // 0x123 or 0x234.
            return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
        }
        case FatType::kFat16: return window.U16(at);
        case FatType::kFat32: return window.U32(at) & 0x0FFFFFFF;  // the top four bits are reserved
    }
    return 0;
}

// The bad-cluster mark is not an end mark. On FAT12 that is 0x0FF7, which NextCluster still turns
// down through IsDataCluster, as maxCluster is at most 4085 there.
bool FatVolumeReader::IsEndMark(std::uint32_t value) const {
    switch (volume_.type) {
        case FatType::kFat12: return value >= 0x0FF8;
        case FatType::kFat16: return value >= 0xFFF8;
        case FatType::kFat32: return value >= 0x0FFFFFF8;
    }
    return true;
}

// *next is written only when the result is true. Nothing here remembers earlier clusters, and a
// damaged chain can lead back into itself, so whoever follows one must limit the steps.
bool FatVolumeReader::NextCluster(std::uint32_t cluster, std::uint32_t* next) {
    const std::uint32_t value = ReadFatEntry(cluster);
    if (value == 0) {
        // A free entry, as in a deleted file's chain: assume the data goes on
        // in the next cluster when that one is free as well.
        if (cluster < volume_.maxCluster && volume_.IsDataCluster(cluster + 1) && ReadFatEntry(cluster + 1) == 0) {
            *next = cluster + 1;
            return true;
        }
        return false;
    }
    if (IsEndMark(value) || !volume_.IsDataCluster(value)) return false;
    *next = value;
    return true;
}

// Climbs towards the root, collecting folders in path, then hands out levels from the top down.
// With 9 inside 5 inside the root, a call for 9 collects 9 and 5, then gives 5 level 1 and 9 level
// 2. With a memo, a later call for a folder inside 9 stops there with base 2.
int FatVolumeReader::FolderLevel(std::uint32_t cluster, std::unordered_map<std::uint32_t, int>* memo) {
    std::vector<std::uint32_t> path;  // folders whose level is 1 + that of the next one
    std::unordered_set<std::uint32_t> visited;
    std::vector<unsigned char> sector(volume_.sectorSize);
    int base = 0;
    std::uint32_t current = cluster;
    while (true) {
        if (current == 0 || current == volume_.rootCluster) break;
        if (memo != nullptr) {
            const auto known = memo->find(current);
            if (known != memo->end()) {
                base = known->second;
                break;
            }
        }
        std::uint32_t got = 0;
        // A cluster that cannot be read ends the climb with base 0, and the folders below it count
        // from there as if it were the root. The memo keeps that 0, which saves reading it again.
        if (!volume_.IsDataCluster(current) ||
            ReadSectors(volume_.ClusterSector(current), 1, sector.data(), &got) != kErrorSuccess || got != 1) {
            if (memo != nullptr) (*memo)[current] = 0;
            break;
        }
        const ByteView entries(sector.data(), sector.size());
        const bool startsFolder = entries.U8(fat::kAttributeOffset) != 0x08 && entries.U8(0) == '.' && entries.Matches(32, "..");
        if (!startsFolder) {
            if (memo != nullptr) (*memo)[current] = 0;
            break;
        }
        path.push_back(current);
        visited.insert(current);
        const std::uint32_t parent = volume_.EntryCluster(entries.Sub(32, 32));
        // A parent of 0 means the root, on FAT32 too. The visited test stops parents that circle:
        // with 5 inside 9 and 9 inside 5, a call for 5 ends with level 1 for 9 and 2 for 5.
        if (parent == 0 || visited.count(parent) != 0) break;
        current = parent;
    }
    int level = base;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        ++level;
        if (memo != nullptr) (*memo)[*it] = level;
    }
    return path.empty() ? base : level;
}

}  // namespace sl
