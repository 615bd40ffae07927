#include "fat/FatClusterReads.h"

#include <algorithm>

#include "core/FatLayout.h"
#include "fat/FatHighWordSearch.h"
#include "fat/FatNames.h"
#include "platform/Errors.h"
#include "signature/FatDirectorySectors.h"

namespace sl {

using namespace fat;

namespace {

constexpr std::size_t kHeadBytes = 4096;  // read to confirm a folder start

bool StartsWithDots(ByteView head) { return head.Matches(0, ". ") && head.Matches(32, ".."); }

std::uint64_t GeometryKey(int g, std::uint32_t cluster) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(g)) << 32) | cluster;
}

}  // namespace

int FatTargetReads::FinishOpen(int error) {
    if (!target_.reader.handle) return error != kErrorSuccess ? error : kErrorInvalidHandle;
    // The boot sector is read again for its geometry; a target too short for
    // one is still swept.
    opened_ = true;
    bytesPerSector_ = target_.reader.sectorSize;
    end_ = target_.reader.sectorCount;
    if (!target_.isImage && target_.sectorCount != 0) end_ = std::min(end_, target_.startSector + target_.sectorCount);
    target_.reader.sectorCount = end_;
    signatures_.reader = &target_.reader;
    signatures_.sectorSize = bytesPerSector_;
    signatures_.startSector = target_.startSector;
    return kErrorSuccess;
}

std::uint32_t FatTargetReads::ReadSectorsAt(std::uint64_t sector, std::uint32_t count, unsigned char* buffer) {
    if (!opened_ || sector < target_.startSector || sector >= end_) return 0;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, end_ - sector));
    std::int32_t got = 0;
    (void)ReadSectors(target_.reader, sector, static_cast<std::int32_t>(count),
                      static_cast<std::int32_t>(bytesPerSector_), buffer, &got);
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

int FatTargetReads::ReadRaw(std::uint64_t sector, std::uint32_t count, unsigned char* buffer, std::int32_t* got) {
    return ReadSectors(target_.reader, sector, static_cast<std::int32_t>(count),
                       static_cast<std::int32_t>(bytesPerSector_), buffer, got);
}

int FatTargetReads::ReadHead(const FatGeometry* geometry, std::uint32_t cluster, std::vector<unsigned char>* head) {
    std::uint64_t sector = 0;
    if (geometry == nullptr || !geometry->ClusterSector(cluster, &sector) || sector < target_.startSector ||
        sector >= end_) {
        return kErrorInvalidParameter;
    }
    const std::uint32_t count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kHeadBytes / bytesPerSector_));
    head->assign(static_cast<std::size_t>(count) * bytesPerSector_, 0);
    const std::uint32_t got = ReadSectorsAt(sector, count, head->data());
    if (got == 0) return kErrorReadFault;
    head->resize(static_cast<std::size_t>(got) * bytesPerSector_);
    return kErrorSuccess;
}

std::uint32_t FatTargetReads::FirstCluster(ByteView entry, const FatGeometry* geometry, bool isFolder,
                                           std::string_view extension) {
    const std::uint32_t cluster = FatEntryCluster(entry, geometry);
    if (geometry == nullptr || entry.U8(0) != kFatDeletedMark || entry.U16(kClusterHighOffset) != 0 ||
        !geometry->highWords) {
        return cluster;
    }
    const std::uint32_t sectorSize = target_.reader.sectorSize;
    return FindClearedHighWord(
        target_.reader, signatures_, sectorSize, entry.U16(kClusterLowOffset), isFolder, extension,
        [&](std::uint32_t c, std::vector<unsigned char>& bytes, std::uint64_t* sector) {
            if (!geometry->ClusterSector(c, sector) || *sector >= end_) return ClusterProbe::kOutside;
            std::int32_t got = 0;
            return ReadSectors(target_.reader, *sector, 1, static_cast<std::int32_t>(sectorSize), bytes.data(),
                               &got) == kErrorSuccess && got == 1
                       ? ClusterProbe::kRead
                       : ClusterProbe::kUnreadable;
        });
}

std::int32_t FatTargetReads::HeaderValid(std::string_view extension, std::uint32_t cluster,
                                         const FatGeometry& geometry) {
    if (extension.empty() || cluster < 2) return 1;
    std::uint64_t sector = 0;
    if (!geometry.ClusterSector(cluster, &sector)) return 1;
    std::vector<unsigned char> bytes(bytesPerSector_);
    if (ReadSectorsAt(sector, 1, bytes.data()) != 1) return 1;
    return MatchesSignature(signatures_, bytes.data(), bytes.size(), extension, target_.reader, bytesPerSector_,
                            sector)
               ? 1
               : 0;
}

void FatFolderHeads::Clear() {
    heads_.clear();
    clusterDirs_.clear();
}

const FatFolderHeads::Head& FatFolderHeads::Of(int g, std::uint32_t cluster) {
    const std::uint64_t key = GeometryKey(g, cluster);
    const auto known = heads_.find(key);
    if (known != heads_.end()) return known->second;
    Head info;
    std::vector<unsigned char> head;
    const FatGeometry* geometry = geometries_.At(g);
    info.error = reads_.ReadHead(geometry, cluster, &head);
    if (info.error == kErrorSuccess) {
        const ByteView view(head.data(), head.size());
        info.dots = StartsWithDots(view);
        info.label = view.U8(kAttributeOffset) == kFatAttrVolumeLabel;
        info.dotdot = FatEntryCluster(view.Sub(kFatEntryBytes, kFatEntryBytes), geometry);
    }
    return heads_.emplace(key, info).first->second;
}

int FatFolderHeads::ParentOfCluster(std::uint32_t cluster, int g, std::uint32_t* parent) {
    const Head& head = Of(g, cluster);
    if (head.error != kErrorSuccess) return head.error;
    *parent = head.dots && !head.label && head.dotdot != 0 ? head.dotdot : geometries_.RootCluster();
    return kErrorSuccess;
}

std::uint32_t FatFolderHeads::DirectoryOf(ByteView data, int g, std::uint32_t cluster) {
    if (data.U8(kAttributeOffset) == kFatAttrVolumeLabel) return geometries_.RootCluster();
    if (IsFolderStartSector(data)) return FatEntryCluster(data, geometries_.At(g));
    if (g < 0) return cluster;
    return ClusterDirectory(g, cluster);
}

std::uint32_t FatFolderHeads::ClusterDirectory(int g, std::uint32_t cluster) {
    const std::uint64_t key = GeometryKey(g, cluster);
    const auto known = clusterDirs_.find(key);
    if (known != clusterDirs_.end()) return known->second;
    std::uint32_t dir = cluster;
    const Head& own = Of(g, cluster);
    const FatGeometry& geometry = geometries_[g];
    if (own.error == kErrorSuccess && own.label) {
        dir = geometries_.RootCluster();
    } else if (own.error == kErrorSuccess && !own.dots) {
        std::uint64_t first = 0;
        if (geometry.ClusterSector(cluster, &first)) {
            const std::uint32_t length = geometry.ClusterLength(cluster);
            const std::uint32_t sectorSize = reads_.BytesPerSector();
            std::vector<unsigned char> bytes(static_cast<std::size_t>(length) * sectorSize);
            const std::uint32_t got = reads_.ReadSectorsAt(first, length, bytes.data());
            const std::optional<std::uint32_t> named =
                DirectoryNamedBySubFolder(ByteView(bytes.data(), static_cast<std::size_t>(got) * sectorSize), g);
            if (named) dir = *named;
        }
    }
    clusterDirs_.emplace(key, dir);
    return dir;
}

std::optional<std::uint32_t> FatFolderHeads::DirectoryNamedBySubFolder(ByteView data, int g) {
    const std::size_t count = data.size() / kFatEntryBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
        if (entry.U8(0) == 0) break;
        const std::uint8_t attribute = entry.U8(kAttributeOffset);
        if (attribute == kFatAttrLongName || (attribute & kFatAttrFolder) == 0 || entry.U8(0) == '.') continue;
        const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
        if (!IsPlausibleDirEntry(entry, next)) continue;
        const std::uint32_t sub = FatEntryCluster(entry, geometries_.At(g));
        if (sub < 2) continue;
        const Head& head = Of(g, sub);
        if (head.error != kErrorSuccess || !head.dots) continue;
        return head.dotdot != 0 ? head.dotdot : geometries_.RootCluster();
    }
    return std::nullopt;
}

}  // namespace sl
