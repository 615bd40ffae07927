// Where the rebuild's volumes lie: cluster arithmetic of each inferred
// geometry, reads kept inside the target, and geometries inferred from folder starts.

#include "fat/FatRebuildState.h"

namespace sl {

using namespace fat;
using namespace fat_rebuild;

bool CProfessionalFatRecovery::State::ClusterSector(int g, std::uint32_t cluster, std::uint64_t* sector) const {
    if (g < 0) return false;
    const Geometry& G = geometries[static_cast<std::size_t>(g)];
    const std::uint64_t base = G.targetStart + G.dataStart;
    if (cluster == 0) {
        if (G.rootSectors == 0 || G.dataStart < G.rootSectors) return false;
        *sector = base - G.rootSectors;
        return true;
    }
    if (cluster == 1 || cluster > kMaxClusterNumber) return false;
    *sector = base + static_cast<std::uint64_t>(cluster - 2) * G.sectorsPerCluster;
    return true;
}

std::uint32_t CProfessionalFatRecovery::State::ClusterLength(int g, std::uint32_t cluster) const {
    const Geometry& G = geometries[static_cast<std::size_t>(g)];
    return cluster == 0 ? G.rootSectors : G.sectorsPerCluster;
}

bool CProfessionalFatRecovery::State::ClusterOf(int g, std::uint64_t sector, std::uint32_t* cluster,
                                                std::uint64_t* start) const {
    const Geometry& G = geometries[static_cast<std::size_t>(g)];
    const std::uint64_t base = G.targetStart + G.dataStart;
    if (sector >= base) {
        const std::uint64_t q = (sector - base) / G.sectorsPerCluster;
        if (q > kMaxClusterNumber - 2) return false;
        *cluster = static_cast<std::uint32_t>(q + 2);
        *start = base + q * G.sectorsPerCluster;
        return true;
    }
    if (G.rootSectors != 0 && G.dataStart >= G.rootSectors && sector >= base - G.rootSectors) {
        *cluster = 0;
        *start = base - G.rootSectors;
        return true;
    }
    return false;
}

bool CProfessionalFatRecovery::State::StartsCluster(int g, std::uint64_t sector, std::uint32_t* cluster) const {
    std::uint64_t start = 0;
    return ClusterOf(g, sector, cluster, &start) && start == sector;
}

std::uint32_t CProfessionalFatRecovery::State::EntryCluster(ByteView entry, int g) const {
    const bool high = g < 0 || geometries[static_cast<std::size_t>(g)].highWords;
    return high ? FullCluster(entry) : entry.U16(kClusterLowOffset);
}

std::uint32_t CProfessionalFatRecovery::State::ReadSectorsAt(std::uint64_t sector, std::uint32_t count,
                                                             unsigned char* buffer) {
    if (!opened || sector < target.startSector || sector >= targetEnd) return 0;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, targetEnd - sector));
    std::int32_t got = 0;
    (void)ReadSectors(target.reader, sector, static_cast<std::int32_t>(count),
                      static_cast<std::int32_t>(bytesPerSector), buffer, &got);
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

int CProfessionalFatRecovery::State::ReadHead(int g, std::uint32_t cluster, std::vector<unsigned char>* head) {
    std::uint64_t sector = 0;
    if (!ClusterSector(g, cluster, &sector) || sector < target.startSector || sector >= targetEnd) {
        return kErrorInvalidParameter;
    }
    const std::uint32_t count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kHeadBytes / bytesPerSector));
    head->assign(static_cast<std::size_t>(count) * bytesPerSector, 0);
    const std::uint32_t got = ReadSectorsAt(sector, count, head->data());
    if (got == 0) return kErrorReadFault;
    head->resize(static_cast<std::size_t>(got) * bytesPerSector);
    return kErrorSuccess;
}

std::uint64_t CProfessionalFatRecovery::State::GeometryKey(int g, std::uint32_t cluster) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(g)) << 32) | cluster;
}

const CProfessionalFatRecovery::State::HeadInfo& CProfessionalFatRecovery::State::Head(int g, std::uint32_t cluster) {
    const std::uint64_t key = GeometryKey(g, cluster);
    const auto known = heads.find(key);
    if (known != heads.end()) return known->second;
    HeadInfo info;
    std::vector<unsigned char> head;
    info.error = ReadHead(g, cluster, &head);
    if (info.error == kErrorSuccess) {
        const ByteView view(head.data(), head.size());
        info.dots = StartsWithDots(view);
        info.label = view.U8(kAttributeOffset) == kFatAttrVolumeLabel;
        info.dotdot = EntryCluster(view.Sub(kFatEntryBytes, kFatEntryBytes), g);
    }
    return heads.emplace(key, info).first->second;
}

int CProfessionalFatRecovery::State::ParentOfCluster(std::uint32_t cluster, int g, std::uint32_t* parent) {
    const HeadInfo& head = Head(g, cluster);
    if (head.error != kErrorSuccess) return head.error;
    *parent = head.dots && !head.label && head.dotdot != 0 ? head.dotdot : rootCluster;
    return kErrorSuccess;
}

int CProfessionalFatRecovery::State::GeometryStartingCluster(std::uint32_t cluster, std::uint64_t sector) const {
    for (std::size_t g = 0; g < geometries.size(); ++g) {
        std::uint64_t at = 0;
        if (ClusterSector(static_cast<int>(g), cluster, &at) && at == sector) return static_cast<int>(g);
    }
    return -1;
}

void CProfessionalFatRecovery::State::InferGeometry(std::uint32_t cluster, std::uint64_t sector) {
    if (geometries.size() < kMaxGeometries) {
        for (const Sighting& earlier : folderStarts) {
            Sighting a{cluster, sector}, b = earlier;
            if (a.sector < b.sector) std::swap(a, b);
            if (a.cluster <= b.cluster || a.sector == b.sector) continue;
            const std::uint64_t sectors = a.sector - b.sector;
            const std::uint64_t clusters = a.cluster - b.cluster;
            if (sectors % clusters != 0 || !IsPowerOfTwoUpTo128(sectors / clusters)) continue;
            const std::uint64_t spc = sectors / clusters;
            const std::uint64_t below = spc * (b.cluster - 2);
            if (below > b.sector) continue;
            const std::uint64_t dataStart = b.sector - below;
            if (dataStart < target.startSector || dataStart - target.startSector > UINT32_MAX) continue;
            Geometry geometry;
            geometry.sectorsPerCluster = static_cast<std::uint32_t>(spc);
            geometry.dataStart = static_cast<std::uint32_t>(dataStart - target.startSector);
            geometry.targetStart = target.startSector;
            geometries.push_back(geometry);
            break;
        }
    }
    folderStarts.push_back({cluster, sector});
    if (folderStarts.size() > kMaxFolderStartsKept) folderStarts.pop_front();
}

void CProfessionalFatRecovery::State::ResolvePendingFiles() {
    if (geometriesResolved >= geometries.size() || pendingFiles.empty()) {
        geometriesResolved = geometries.size();
        return;
    }
    // Writing can add nothing to pendingFiles, but take the list to be safe.
    std::vector<PendingFile> pending;
    pending.swap(pendingFiles);
    for (std::size_t g = geometriesResolved; g < geometries.size(); ++g) {
        for (PendingFile& file : pending) {
            std::uint64_t at = 0;
            if (file.resolved || !ClusterSector(static_cast<int>(g), file.dir, &at) || at != file.dirSector) {
                continue;
            }
            WriteFile(ByteView(file.entry.data(), file.entry.size()), file.name, file.entrySector, file.dir,
                      static_cast<int>(g));
            file.resolved = true;
        }
    }
    geometriesResolved = geometries.size();
    for (PendingFile& file : pending) {
        if (!file.resolved) pendingFiles.push_back(std::move(file));
    }
}

std::uint64_t CProfessionalFatRecovery::State::AreaStart(const Geometry& G) const {
    const std::uint64_t base = G.targetStart + G.dataStart;
    return G.rootSectors != 0 && G.dataStart >= G.rootSectors ? base - G.rootSectors : base;
}

int CProfessionalFatRecovery::State::NearestGeometryBelow(std::uint64_t sector) const {
    int best = -1;
    std::uint64_t bestStart = 0;
    for (std::size_t g = bootGeometryFirst ? 1 : 0; g < geometries.size(); ++g) {
        const std::uint64_t start = AreaStart(geometries[g]);
        if (start <= sector && (best < 0 || start > bestStart)) {
            best = static_cast<int>(g);
            bestStart = start;
        }
    }
    if (best < 0 && bootGeometryFirst && AreaStart(geometries[0]) <= sector) best = 0;
    return best;
}

}  // namespace sl
