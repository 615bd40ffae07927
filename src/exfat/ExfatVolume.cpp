/*
 * Decodes and checks an exFAT boot sector, then gives bounded access to the volume's bytes,
 * clusters, FAT entries and allocation bitmap. Open must succeed first; it drops the cached FAT
 * window and the bitmap of any earlier volume. Reads pass through ReadBytes, which maps volume
 * offsets to the device and cuts them at the volume's end. LoadBitmap is a separate step after
 * Open that finds the bitmap through the root folder, and until it succeeds InUse answers false
 * for every cluster.
 */
#include "exfat/ExfatVolume.h"

#include <algorithm>

#include "exfat/ExfatEntries.h"
#include "exfat/ExfatLayout.h"
#include "platform/Errors.h"

namespace sl {

namespace {

using namespace exfat;
constexpr std::size_t kFatWindowEntries = 1 << 20;  // 4 MiB of FAT at a time
// The root folder is read this far for the bitmap entry.
constexpr std::uint64_t kRootScanBytes = 1 << 20;

}  // namespace

// Fills the caller's volume only after all checks pass, so a rejected sector leaves it untouched.
// The checks also protect later arithmetic, such as shifts by the sector and cluster sizes.
bool DecodeExfatBootSector(ByteView s, ExfatVolume* volume) {
    if (!s.Has(0, 512) || !s.Matches(kFileSystemNameOffset, "EXFAT   ")) return false;
    for (std::size_t i = 0; i < kMustBeZeroBytes; ++i)
        if (s.U8(kMustBeZeroOffset + i) != 0) return false;
    if (s.U8(kBootSignatureOffset) != 0x55 || s.U8(kBootSignatureOffset + 1) != 0xAA) return false;
    ExfatVolume v;
    v.sectorShift = s.U8(kBytesPerSectorShiftOffset);
    v.clusterShift = s.U8(kSectorsPerClusterShiftOffset);
    v.volumeLength = s.U64(kVolumeLengthOffset);
    v.fatOffset = s.U32(kFatOffsetOffset);
    v.fatLength = s.U32(kFatLengthOffset);
    v.heapOffset = s.U32(kClusterHeapOffsetOffset);
    v.clusterCount = s.U32(kClusterCountOffset);
    v.rootCluster = s.U32(kRootClusterOffset);
    const unsigned fats = s.U8(kNumberOfFatsOffset);
    // Sectors of 512 bytes to 4 KiB, clusters up to 32 MiB.
    if (v.sectorShift < 9 || v.sectorShift > 12 || v.clusterShift > 25 - v.sectorShift) return false;
    if (fats != 1 && fats != 2) return false;
    // The highest cluster number is clusterCount + 1, so this limit keeps it at 0xFFFFFFF6, just
    // below the bad-cluster mark. The first 24 sectors hold the main and backup boot regions.
    if (v.fatOffset < 24 || v.fatLength == 0 || v.clusterCount == 0 || v.clusterCount > 0xFFFFFFF5U) return false;
    // The FAT needs four bytes per cluster plus two leading entries: 1000 clusters take 4008
    // bytes, which 8 sectors of 512 can hold.
    if (static_cast<std::uint64_t>(v.fatLength) << v.sectorShift < (2ULL + v.clusterCount) * 4) return false;
    if (v.heapOffset < static_cast<std::uint64_t>(v.fatOffset) + static_cast<std::uint64_t>(v.fatLength) * fats) return false;
    if (v.volumeLength < v.heapOffset + (static_cast<std::uint64_t>(v.clusterCount) << v.clusterShift)) return false;
    if (!v.IsDataCluster(v.rootCluster)) return false;
    *volume = v;
    return true;
}

int ExfatVolumeReader::Open(DiskReader* reader, std::uint64_t partitionStart, ByteView boot) {
    open_ = false;
    // The pointer is kept, so the DiskReader must outlive the use of this object.
    reader_ = reader;
    partitionStart_ = partitionStart;
    if (!DecodeExfatBootSector(boot, &volume_)) return kErrorInvalidParameter;
    const std::uint64_t deviceSector = reader->sectorSize;
    const std::uint64_t targetBytes =
        reader->sectorCount > partitionStart ? (reader->sectorCount - partitionStart) * deviceSector : 0;
    // Where the device ends before the volume's stated length, the smaller size becomes the read
    // limit.
    volumeBytes_ = std::min(targetBytes, volume_.volumeLength << volume_.sectorShift);
    fatWindow_.clear();
    bitmap_.clear();
    open_ = true;
    return kErrorSuccess;
}

// Reading at or past the end, or without a handle, reports success with a count of 0. Callers must
// therefore compare the count, as ReadCluster does, and not rely on the code alone.
int ExfatVolumeReader::ReadBytes(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) const {
    *got = 0;
    if (reader_ == nullptr || !reader_->handle || offset >= volumeBytes_) return kErrorSuccess;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, volumeBytes_ - offset));
    return reader_->handle->ReadAt(partitionStart_ * reader_->sectorSize + offset, buffer, take, got);
}

bool ExfatVolumeReader::ReadCluster(std::uint32_t cluster, std::vector<unsigned char>* buffer) const {
    if (!volume_.IsDataCluster(cluster)) return false;
    const std::size_t bytes = static_cast<std::size_t>(volume_.ClusterBytes());
    buffer->resize(bytes);
    std::size_t got = 0;
    return ReadBytes(volume_.ClusterOffset(cluster), buffer->data(), bytes, &got) == kErrorSuccess && got == bytes;
}

// Returns 0 for a cluster out of range or a failed read, the same value as a cleared entry;
// callers cannot tell these apart.
std::uint32_t ExfatVolumeReader::FatEntry(std::uint32_t cluster) {
    if (!open_ || static_cast<std::uint64_t>(cluster) >= 2ULL + volume_.clusterCount) return 0;
    const std::uint64_t held = fatWindow_.size() / 4;
    // The window starts at the requested cluster and runs forward, so ascending chains mostly hit
    // it, while a jump backwards before its start loads it anew.
    if (cluster < fatWindowStart_ || cluster >= fatWindowStart_ + held) {
        fatWindowStart_ = cluster;
        const std::uint64_t entries = std::min<std::uint64_t>(kFatWindowEntries, 2ULL + volume_.clusterCount - cluster);
        fatWindow_.assign(static_cast<std::size_t>(entries * 4), 0);
        std::size_t got = 0;
        const std::uint64_t offset = (static_cast<std::uint64_t>(volume_.fatOffset) << volume_.sectorShift) + cluster * 4ULL;
        if (ReadBytes(offset, fatWindow_.data(), fatWindow_.size(), &got) != kErrorSuccess) got = 0;
        // Keeps whole entries actually read, so a short read shrinks the window and a later lookup
        // beyond it tries the disk again.
        fatWindow_.resize(got / 4 * 4);
        if (fatWindow_.empty()) return 0;
    }
    return ByteView(fatWindow_.data(), fatWindow_.size()).U32(static_cast<std::size_t>(cluster - fatWindowStart_) * 4);
}

bool ExfatVolumeReader::LoadBitmap() {
    bitmap_.clear();
    if (!open_) return false;
    // The root folder's chain, as far as the bitmap entry needs.
    std::vector<unsigned char> root;
    ReadChain(*this, volume_.rootCluster, 0, false, kRootScanBytes, &root);
    const ByteView dir(root.data(), root.size());
    for (std::size_t at = 0; at + kEntryBytes <= root.size(); at += kEntryBytes) {
        const std::uint8_t type = dir.U8(at);
        if (type == kEndOfDirectory) break;
        // The first bitmap; a second one belongs to a second FAT (TexFAT).
        if (type != kTypeBitmap || (dir.U8(at + 1) & 1) != 0) continue;
        const std::uint32_t first = dir.U32(at + kBitmapFirstClusterOffset);
        const std::uint64_t length = dir.U64(at + kBitmapLengthOffset);
        // One bit per cluster, rounded up to bytes: 1000 clusters need 125, 1001 need 126.
        const std::uint64_t needed = (static_cast<std::uint64_t>(volume_.clusterCount) + 7) / 8;
        if (!volume_.IsDataCluster(first) || length < needed) return false;
        std::vector<unsigned char> bits;
        // The bitmap is read as contiguous clusters without consulting the FAT, and only as many
        // bytes as the heap needs.
        ReadChain(*this, first, needed, true, needed, &bits);
        if (bits.size() < needed) return false;
        // Stored only when complete, which is why InUse can index it for a data cluster without a
        // size check.
        bitmap_ = std::move(bits);
        return true;
    }
    return false;
}

bool ExfatVolumeReader::InUse(std::uint32_t cluster) const {
    if (bitmap_.empty() || !volume_.IsDataCluster(cluster)) return false;
    // Bit 0 stands for cluster 2: cluster 13 is bit 11, found in byte 1 at bit 3, counted from the
    // lowest.
    const std::uint64_t bit = cluster - 2;
    return (bitmap_[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
}

}  // namespace sl
