#pragma once
// What the formatted-FAT rebuild reads from its target: sectors, never
// outside the target; a cluster's first sector under a geometry (whether it
// opens a folder and which folder is above it), read once per cluster; the
// checks of a found entry against the data it points at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/EngineTarget.h"
#include "fat/FatGeometryInference.h"
#include "platform/ByteView.h"
#include "signature/Signatures.h"

namespace sl {

class FatTargetReads {
public:
    FatTargetReads() = default;
    FatTargetReads(const FatTargetReads&) = delete;  // the signature context points at the reader
    FatTargetReads& operator=(const FatTargetReads&) = delete;

    // Opened through Target()'s own calls, then FinishOpen with their result.
    EngineTarget& Target() { return target_; }
    int FinishOpen(int error);
    bool Opened() const { return opened_; }
    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint64_t StartSector() const { return target_.startSector; }
    std::uint64_t End() const { return end_; }  // first device sector past the target
    std::uint16_t RootLabel() const { return target_.rootLabel; }

    // Whole sectors at sector, only inside the target: the count that arrived.
    std::uint32_t ReadSectorsAt(std::uint64_t sector, std::uint32_t count, unsigned char* buffer);
    // Sectors from the reader as they stand (the boot sector is read before the bounds are trusted).
    int ReadRaw(std::uint64_t sector, std::uint32_t count, unsigned char* buffer, std::int32_t* got);
    // Up to 4096 bytes from the first sector of a cluster.
    int ReadHead(const FatGeometry* geometry, std::uint32_t cluster, std::vector<unsigned char>* head);

    // An entry's first cluster; for a deleted FAT32 entry whose high word
    // was cleared, the high word that makes the cluster start like the entry.
    std::uint32_t FirstCluster(ByteView entry, const FatGeometry* geometry, bool isFolder, std::string_view extension);
    // 0 when the first sector of the data does not look like its (lowered) extension.
    std::int32_t HeaderValid(std::string_view extension, std::uint32_t cluster, const FatGeometry& geometry);

private:
    EngineTarget target_;
    bool opened_ = false;
    std::uint32_t bytesPerSector_ = 512;
    std::uint64_t end_ = 0;
    SignatureContext signatures_;
};

// Which folder a cluster opens or belongs to, from its first sector on the
// target, under one of the scan's geometries.
class FatFolderHeads {
public:
    struct Head {
        int error = 0;
        bool dots = false;   // "." then ".."
        bool label = false;  // the root's volume label
        std::uint32_t dotdot = 0;
    };

    FatFolderHeads(FatTargetReads& reads, const FatGeometries& geometries) : reads_(reads), geometries_(geometries) {}
    // Geometry indexes change meaning with a new scan.
    void Clear();
    const Head& Of(int g, std::uint32_t cluster);
    // The folder above a cluster, from its ".." entry; the root when the
    // cluster does not start a folder or its ".." says the root.
    int ParentOfCluster(std::uint32_t cluster, int g, std::uint32_t* parent);
    // The folder directory bytes found in cluster belong to: the root for a
    // volume label, the "." entry's folder for a folder start; under a
    // geometry, the folder the cluster belongs to.
    std::uint32_t DirectoryOf(ByteView data, int g, std::uint32_t cluster);

private:
    // A later cluster of a folder is named by the ".." of a sub-folder listed anywhere in it.
    std::uint32_t ClusterDirectory(int g, std::uint32_t cluster);
    std::optional<std::uint32_t> DirectoryNamedBySubFolder(ByteView data, int g);

    FatTargetReads& reads_;
    const FatGeometries& geometries_;
    std::unordered_map<std::uint64_t, Head> heads_;                   // by (geometry, cluster)
    std::unordered_map<std::uint64_t, std::uint32_t> clusterDirs_;  // (geometry, cluster) -> folder
};

}  // namespace sl
