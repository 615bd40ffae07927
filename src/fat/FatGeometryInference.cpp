/*
 * Maps cluster numbers to device sectors and back, and collects the geometries that a scan finds.
 * A geometry comes from a decoded boot volume through AddBoot, or from Explain, which solves pairs
 * of folder starts. Geometries are only appended until Clear or Load, so an index keeps its
 * meaning in between, and the searches by cluster or opening sector return the lowest matching
 * index. AddBoot has to come before any inferred geometry for NearestBelow to treat the boot
 * geometry as a last resort.
 */
#include "fat/FatGeometryInference.h"

#include <algorithm>
#include <utility>

#include "core/FatLayout.h"
#include "core/FileSystemDetection.h"

namespace sl {

using namespace fat;

namespace {

bool IsPowerOfTwoUpTo128(std::uint64_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

}  // namespace

// Cluster 0 stands for the root area just below cluster 2, and cluster 1 names nothing. With
// targetStart 2048, dataStart 600, 8 sectors per cluster and 32 root sectors, cluster 5 starts at
// 2648 + 3 * 8 = 2672 and cluster 0 at 2616. The end of the target is not checked here.
bool FatGeometry::ClusterSector(std::uint32_t cluster, std::uint64_t* sector) const {
    const std::uint64_t base = targetStart + dataStart;
    if (cluster == 0) {
        if (rootSectors == 0 || dataStart < rootSectors) return false;
        *sector = base - rootSectors;
        return true;
    }
    if (cluster == 1 || cluster > kFatMaxClusterNumber) return false;
    *sector = base + static_cast<std::uint64_t>(cluster - 2) * sectorsPerCluster;
    return true;
}

// The inverse of ClusterSector, for any sector inside a cluster: in the same geometry sector 2675
// gives q = 27 / 8 = 3, so cluster 5 starting at 2672. sectorsPerCluster must not be zero.
bool FatGeometry::ClusterOf(std::uint64_t sector, std::uint32_t* cluster, std::uint64_t* start) const {
    const std::uint64_t base = targetStart + dataStart;
    if (sector >= base) {
        const std::uint64_t q = (sector - base) / sectorsPerCluster;
        // Checked before the cast, so that a distant sector cannot wrap into a valid cluster
        // number.
        if (q > kFatMaxClusterNumber - 2) return false;
        *cluster = static_cast<std::uint32_t>(q + 2);
        *start = base + q * sectorsPerCluster;
        return true;
    }
    if (rootSectors != 0 && dataStart >= rootSectors && sector >= base - rootSectors) {
        *cluster = 0;
        *start = base - rootSectors;
        return true;
    }
    return false;
}

// A sector in the middle of a cluster still sets *cluster, so the value counts only when the
// result is true.
bool FatGeometry::StartsCluster(std::uint64_t sector, std::uint32_t* cluster) const {
    std::uint64_t start = 0;
    return ClusterOf(sector, cluster, &start) && start == sector;
}

std::uint64_t FatGeometry::AreaStart() const {
    const std::uint64_t base = targetStart + dataStart;
    // Falls back to cluster 2 under the same condition that makes ClusterSector refuse cluster 0.
    return rootSectors != 0 && dataStart >= rootSectors ? base - rootSectors : base;
}

std::uint32_t FatEntryCluster(ByteView entry, const FatGeometry* geometry) {
    const std::uint32_t low = entry.U16(kClusterLowOffset);
    // FAT12/16 cluster numbers fit in the low word, so the high one is ignored: high 1 and low 5
    // give 5 here, but 65541 otherwise.
    if (geometry != nullptr && !geometry->highWords) return low;
    return (static_cast<std::uint32_t>(entry.U16(kClusterHighOffset)) << 16) | low;
}

// Solves two equations: cluster 5 at sector 2672 and cluster 10 at 2712 give 40 / 5 = 8 sectors
// per cluster, then 2672 - 8 * 3 = 2648 for cluster 2. With targetStart 2048 the stored dataStart
// is 600. The root size and high words keep their defaults.
std::optional<FatGeometry> GeometryFromFolderStarts(FatFolderStart a, FatFolderStart b, std::uint64_t targetStart) {
    if (a.sector < b.sector) std::swap(a, b);
    // After the swap the higher sector must also have the higher cluster, which keeps both
    // differences positive and the division valid.
    if (a.cluster <= b.cluster || a.sector == b.sector) return std::nullopt;
    const std::uint64_t sectors = a.sector - b.sector;
    const std::uint64_t clusters = a.cluster - b.cluster;
    if (sectors % clusters != 0 || !IsPowerOfTwoUpTo128(sectors / clusters)) return std::nullopt;
    const std::uint64_t spc = sectors / clusters;
    const std::uint64_t below = spc * (b.cluster - 2);
    if (below > b.sector) return std::nullopt;
    const std::uint64_t dataStart = b.sector - below;
    if (dataStart < targetStart || dataStart - targetStart > UINT32_MAX) return std::nullopt;
    FatGeometry geometry;
    geometry.sectorsPerCluster = static_cast<std::uint32_t>(spc);
    geometry.dataStart = static_cast<std::uint32_t>(dataStart - targetStart);
    geometry.targetStart = targetStart;
    return geometry;
}

bool FatBootSectorFits(ByteView boot, std::uint32_t bytesPerSector, std::uint64_t targetSectors, FatVolume* volume) {
    // The order matters: the volume's fields are read only after decoding has succeeded. Its
    // sectors must be whole multiples of the target's, so 1000 sectors of 4096 bytes need 8000
    // target sectors of 512.
    return IsFatBootSector(boot) && DecodeFatVolume(boot, volume) && volume->sectorSize % bytesPerSector == 0 &&
           volume->totalSectors * (volume->sectorSize / bytesPerSector) <= targetSectors;
}

std::optional<FatBootGeometry> FatGeometryOfVolume(const FatVolume& volume, std::uint32_t bytesPerSector,
                                                   std::uint64_t targetStart) {
    // Relies on the multiple that FatBootSectorFits checks. A ratio of 8 turns a data start of 100
    // into 800.
    const std::uint64_t ratio = volume.sectorSize / bytesPerSector;
    const std::uint64_t dataStart = volume.dataStart * ratio;
    if (dataStart > UINT32_MAX) return std::nullopt;
    FatBootGeometry boot;
    boot.geometry.sectorsPerCluster = static_cast<std::uint32_t>(volume.sectorsPerCluster * ratio);
    boot.geometry.dataStart = static_cast<std::uint32_t>(dataStart);
    boot.geometry.targetStart = targetStart;
    // FAT32 has no fixed root area, so zero replaces the assumed 32 and cluster 0 maps to nothing.
    boot.geometry.rootSectors = volume.isFat32 ? 0 : static_cast<std::uint32_t>(volume.rootSectors * ratio);
    boot.geometry.highWords = volume.isFat32;
    boot.rootCluster = volume.isFat32 ? volume.rootCluster : 0;
    return boot;
}

void FatGeometries::Clear() {
    geometries_.clear();
    bootFirst_ = false;
    unexplained_.clear();
    rootCluster_ = 0;
}

bool FatGeometries::AddBoot(const FatBootGeometry& boot) {
    if (geometries_.size() >= kMaxGeometries || bootFirst_) return false;
    rootCluster_ = boot.rootCluster;
    // Set only when the boot geometry takes index 0, the index NearestBelow holds back.
    if (geometries_.empty()) bootFirst_ = true;
    geometries_.push_back(boot.geometry);
    return true;
}

void FatGeometries::Save(SweepStateWriter& out) const {
    out.U64(geometries_.size());
    for (const FatGeometry& g : geometries_) {
        out.U32(g.sectorsPerCluster);
        out.U32(g.dataStart);
        out.U64(g.targetStart);
        out.U32(g.rootSectors);
        out.U8(g.highWords ? 1 : 0);
    }
    out.U8(bootFirst_ ? 1 : 0);
    out.U64(unexplained_.size());
    for (const FatFolderStart& start : unexplained_) {
        out.U32(start.cluster);
        out.U64(start.sector);
    }
    out.U32(rootCluster_);
}

bool FatGeometries::Load(SweepStateReader& in) {
    Clear();
    // 21 is the size of one geometry as Save writes it, 4 + 4 + 8 + 4 + 1 bytes; the 12 below is
    // likewise 4 + 8 for a folder start.
    const std::size_t count = in.Count(21);
    if (count > kMaxGeometries) in.Fail();
    for (std::size_t i = 0; i < count && in.Ok(); ++i) {
        FatGeometry g;
        g.sectorsPerCluster = in.U32();
        g.dataStart = in.U32();
        g.targetStart = in.U64();
        g.rootSectors = in.U32();
        g.highWords = in.U8() != 0;
        // Every geometry a scan keeps maps at least one sector to a cluster.
        if (g.sectorsPerCluster == 0) in.Fail();
        geometries_.push_back(g);
    }
    bootFirst_ = in.U8() != 0;
    const std::size_t starts = in.Count(12);
    if (starts > kMaxFolderStartsKept) in.Fail();
    for (std::size_t i = 0; i < starts && in.Ok(); ++i) {
        FatFolderStart start;
        start.cluster = in.U32();
        start.sector = in.U64();
        unexplained_.push_back(start);
    }
    rootCluster_ = in.U32();
    if (!in.Ok()) Clear();
    return in.Ok();
}

int FatGeometries::Explain(FatFolderStart start, std::uint64_t targetStart) {
    const int known = Starting(start.cluster, start.sector);
    if (known >= 0) return known;
    if (geometries_.size() < kMaxGeometries) {
        // Tries the oldest kept start first and stops at the first pair that fits, so one call
        // adds at most one geometry.
        for (const FatFolderStart& earlier : unexplained_) {
            const std::optional<FatGeometry> inferred = GeometryFromFolderStarts(start, earlier, targetStart);
            if (!inferred) continue;
            geometries_.push_back(*inferred);
            break;
        }
    }
    // Kept even if a pair fitted, so it can still pair with later starts; beyond the limit the
    // oldest is dropped.
    unexplained_.push_back(start);
    if (unexplained_.size() > kMaxFolderStartsKept) unexplained_.pop_front();
    // Searching again makes ClusterSector confirm the start, and gives -1 when no pair fitted.
    return Starting(start.cluster, start.sector);
}

int FatGeometries::Starting(std::uint32_t cluster, std::uint64_t sector) const {
    for (std::size_t g = 0; g < geometries_.size(); ++g) {
        std::uint64_t at = 0;
        if (geometries_[g].ClusterSector(cluster, &at) && at == sector) return static_cast<int>(g);
    }
    return -1;
}

int FatGeometries::OpeningCluster(std::uint64_t sector, std::uint32_t* cluster) const {
    for (std::size_t g = 0; g < geometries_.size(); ++g) {
        // Geometries that do not match may still write *cluster, so it has meaning only with a
        // result of 0 or more.
        if (geometries_[g].StartsCluster(sector, cluster)) return static_cast<int>(g);
    }
    return -1;
}

// With areas starting at 2616 and 9000, sector 5000 takes the first and sector 10000 the second;
// on equal starts the earlier index stays.
int FatGeometries::NearestBelow(std::uint64_t sector) const {
    int best = -1;
    std::uint64_t bestStart = 0;
    for (std::size_t g = bootFirst_ ? 1 : 0; g < geometries_.size(); ++g) {
        const std::uint64_t start = geometries_[g].AreaStart();
        if (start <= sector && (best < 0 || start > bestStart)) {
            best = static_cast<int>(g);
            bestStart = start;
        }
    }
    if (best < 0 && bootFirst_ && geometries_[0].AreaStart() <= sector) best = 0;
    return best;
}

}  // namespace sl
