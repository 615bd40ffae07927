#pragma once
// Where the clusters of a formatted FAT volume lie when its allocation table
// cannot be trusted: the geometry a surviving boot sector states, else one
// inferred from two folder starts (cluster c found at sector s) that only one
// cluster size and data start can explain. Pure arithmetic: nothing here
// reads the target.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "scanlog/SweepState.h"
#include "fat/FatVolume.h"
#include "platform/ByteView.h"

namespace sl {

inline constexpr std::uint32_t kFatMaxClusterNumber = 0x0FFFFFFF;

// One way of mapping cluster numbers to device sectors.
struct FatGeometry {
    // The FAT12/16 root area assumed before cluster 2 when no boot sector says.
    static constexpr std::uint32_t kAssumedRootSectors = 32;

    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t dataStart = 0;  // sectors from targetStart to cluster 2
    std::uint64_t targetStart = 0;
    std::uint32_t rootSectors = kAssumedRootSectors;  // root area before cluster 2; 0: none
    bool highWords = true;                            // false when a boot sector says FAT12/16

    // First sector of a cluster (0: the fixed root area).
    bool ClusterSector(std::uint32_t cluster, std::uint64_t* sector) const;
    std::uint32_t ClusterLength(std::uint32_t cluster) const { return cluster == 0 ? rootSectors : sectorsPerCluster; }
    // The cluster (0: the fixed root area) a sector lies in, and where it starts.
    bool ClusterOf(std::uint64_t sector, std::uint32_t* cluster, std::uint64_t* start) const;
    bool StartsCluster(std::uint64_t sector, std::uint32_t* cluster) const;
    // Where directories can begin: the fixed root area, or cluster 2.
    std::uint64_t AreaStart() const;
};

// An entry's first cluster; without a geometry the high word is trusted.
std::uint32_t FatEntryCluster(ByteView entry, const FatGeometry* geometry);

// A folder start sector: the cluster its "." entry names, and where it lies.
struct FatFolderStart {
    std::uint32_t cluster = 0;
    std::uint64_t sector = 0;
};

// The one geometry under which two folder starts lie where their clusters
// say: a whole power of two up to 128 sectors per cluster and a data start
// not before the target; none when they do not fit.
std::optional<FatGeometry> GeometryFromFolderStarts(FatFolderStart a, FatFolderStart b, std::uint64_t targetStart);

// A boot sector that decodes and whose volume fits in the target's sectors.
bool FatBootSectorFits(ByteView boot, std::uint32_t bytesPerSector, std::uint64_t targetSectors, FatVolume* volume);

struct FatBootGeometry {
    FatGeometry geometry;
    std::uint32_t rootCluster = 0;  // FAT32's root cluster; 0 (the root area) on FAT12/16
};
// The geometry of a decoded volume, in the target's sectors; none when its
// data start lies too far for the log's fields.
std::optional<FatBootGeometry> FatGeometryOfVolume(const FatVolume& volume, std::uint32_t bytesPerSector,
                                                   std::uint64_t targetStart);

// The geometries of one scan, in the order found, and the folder starts that
// no geometry explained yet. Indexes stay valid until Clear.
class FatGeometries {
public:
    // Bounds against hostile targets: unexplained folder starts are compared
    // pairwise, and every directory sector is tested against every geometry.
    static constexpr std::size_t kMaxGeometries = 256;
    static constexpr std::size_t kMaxFolderStartsKept = 1024;

    void Clear();
    // The boot sector's geometry and root, once per scan; false when not taken.
    bool AddBoot(const FatBootGeometry& boot);
    // The geometry under which a folder start lies where its cluster says: a
    // known one, else one inferred from it and an earlier folder start; -1
    // when none (the folder start is kept for later pairs).
    int Explain(FatFolderStart start, std::uint64_t targetStart);
    // The first geometry under which cluster starts at sector; -1 when none.
    int Starting(std::uint32_t cluster, std::uint64_t sector) const;
    // The first geometry under which sector opens a cluster; -1 when none.
    int OpeningCluster(std::uint64_t sector, std::uint32_t* cluster) const;
    // The geometry whose area starts nearest below a sector; a boot geometry
    // found first is taken only when no other fits.
    int NearestBelow(std::uint64_t sector) const;

    std::size_t Count() const { return geometries_.size(); }
    bool Empty() const { return geometries_.empty(); }
    // g must be a valid index; At(-1) is null.
    const FatGeometry& operator[](int g) const { return geometries_[static_cast<std::size_t>(g)]; }
    const FatGeometry* At(int g) const { return g < 0 ? nullptr : &geometries_[static_cast<std::size_t>(g)]; }
    // The root folder's cluster: the boot sector's on FAT32, else 0 (the root area).
    std::uint32_t RootCluster() const { return rootCluster_; }

    // What a continued scan starts from; Load fails on bytes no Save wrote.
    void Save(SweepStateWriter& out) const;
    bool Load(SweepStateReader& in);

private:
    std::vector<FatGeometry> geometries_;
    bool bootFirst_ = false;
    std::deque<FatFolderStart> unexplained_;
    std::uint32_t rootCluster_ = 0;
};

}  // namespace sl
