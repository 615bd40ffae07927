#pragma once
// The formatted-FAT rebuild's working state, shared by its units: geometry
// inference (FatGeometryInference.cpp), the directory and long-name parser
// (FatDirectoryParser.cpp), tree repair (FatTreeRepair.cpp) and copying out
// (FatRecoveryCopy.cpp); opening and the sweep's entry points stay in
// CProfessionalFatRecovery.cpp. Private to the fat folder.

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include "core/EngineTarget.h"
#include "core/FatLayout.h"
#include "core/FileSystemDetection.h"
#include "fat/FatHighWordSearch.h"
#include "fat/FatNames.h"
#include "fat/FatTimes.h"
#include "fat/FatVolume.h"
#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/SavedScanRegistry.h"
#include "signature/FatDirectorySectors.h"
#include "signature/Signatures.h"
#include "fat/CProfessionalFatRecovery.h"

namespace sl {

namespace fat_rebuild {

using namespace fat;
constexpr std::int32_t kMaxClusterBytes = 104857600;
constexpr std::size_t kHeadBytes = 4096;           // read to confirm a folder start
constexpr std::uint32_t kAssumedRootSectors = 32;  // FAT12/16 root area when no boot sector says
constexpr std::uint32_t kMaxClusterNumber = 0x0FFFFFFF;
// Bounds against hostile targets: folder starts that no geometry explains are
// compared pairwise, and every sector is tested against every geometry.
constexpr std::size_t kMaxFolderStartsKept = 1024;
constexpr std::size_t kMaxGeometries = 256;
// A FAT path of 260 characters is never more than 130 folders deep.
constexpr int kMaxFolderDepth = 256;
constexpr std::size_t kCopyPieceBytes = 65536;


inline bool IsPowerOfTwoUpTo128(std::uint64_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

// A folder's first sector: "." then "..".
inline bool StartsWithDots(ByteView head) { return head.Matches(0, ". ") && head.Matches(32, ".."); }

inline std::uint32_t FullCluster(ByteView entry) {
    return (static_cast<std::uint32_t>(entry.U16(kClusterHighOffset)) << 16) | entry.U16(kClusterLowOffset);
}

inline std::uint8_t ShortNameChecksum(ByteView entry) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kShortNameBytes; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry.U8(i));
    return sum;
}

inline std::string LowerExtension(std::string_view name) { return AsciiLowerCopy(ExtensionOf(name)); }

}  // namespace fat_rebuild

struct CProfessionalFatRecovery::State {
    // One way of mapping cluster numbers to device sectors.
    struct Geometry {
        std::uint32_t sectorsPerCluster = 0;
        std::uint32_t dataStart = 0;   // sectors from targetStart to cluster 2
        std::uint64_t targetStart = 0;
        std::uint32_t rootSectors = fat_rebuild::kAssumedRootSectors;  // FAT12/16 root area before cluster 2; 0: none
        bool highWords = true;  // false when a boot sector says FAT12/16
    };
    struct Sighting {
        std::uint32_t cluster = 0;
        std::uint64_t sector = 0;
    };
    // A file whose directory no geometry placed yet.
    struct PendingFile {
        std::array<unsigned char, kFatEntryBytes> entry{};
        std::string name;
        std::uint64_t entrySector = 0;
        std::uint32_t dir = 0;
        std::uint64_t dirSector = 0;  // where the directory's first cluster was met
        bool resolved = false;
    };
    // A long name whose entries go on in the next sector.
    struct Tail {
        std::uint8_t checksum = 0;
        std::uint32_t dir = 0;
        int geometry = -1;
        std::uint64_t dirSector = 0;
        std::uint64_t firstSector = 0;  // sector of bytes[0]
        std::size_t firstOffset = 0;    // offset of bytes[0] in that sector
        std::uint64_t lastSector = 0;
        std::vector<unsigned char> bytes;
    };
    struct Orphan {
        bool consumed = false;
        std::vector<unsigned char> bytes;
    };
    struct SeenFolder {
        ScanLogRecord record;
        std::uint32_t parent = 0;
        int geometry = -1;
    };
    struct Needed {
        int geometry = -1;
        bool placed = false;  // parent worked out
        std::uint32_t parent = 0;
    };
    struct DirRun {
        int geometry = -1;
        std::uint32_t cluster = 0;
        std::uint64_t sector = 0;
    };
    // One parse of directory bytes lying in consecutive sectors.
    struct ParseJob {
        const unsigned char* bytes = nullptr;
        std::size_t length = 0;
        std::uint64_t firstSector = 0;
        std::size_t firstOffset = 0;
        int geometry = -1;
        std::uint32_t dir = 0;
        bool decideDir = true;
        std::uint64_t dirSector = 0;
    };

    EngineTarget target;
    bool opened = false;
    std::uint32_t bytesPerSector = 512;
    std::uint64_t targetEnd = 0;  // first device sector past the target
    SignatureContext signatures;

    std::vector<Geometry> geometries;
    bool bootGeometryFirst = false;
    std::size_t geometriesResolved = 0;  // pending files were tried against geometries below this
    std::deque<Sighting> folderStarts;
    std::vector<PendingFile> pendingFiles;
    std::map<std::uint64_t, Tail> lfnTails;  // by the tail's last sector
    std::map<std::uint64_t, Orphan> orphanSectors;
    std::unordered_map<std::uint32_t, SeenFolder> seenFolders;
    std::map<std::uint32_t, Needed> neededFolders;
    DirRun dirRun, dirRunOrphan;
    std::uint32_t rootCluster = 0;
    // Files written so far; they join their folders' lists once the tree is
    // known, so that every key's level is the folder's depth in that tree.
    struct WrittenFile {
        std::uint32_t recordNumber = 0;
        std::uint32_t cluster = 0;
        std::uint32_t dir = 0;
    };
    std::vector<WrittenFile> writtenFiles;

    std::unique_ptr<ScanLogStore> store;
    ScanProgressCallback scanProgress = nullptr;
    CopyProgressCallback copyProgress = nullptr;
    void* userData = nullptr;
    int progressScale = kScaleWholeScan;
    SearchProgressCallback searchCallback = nullptr;
    void* searchUserData = nullptr;

    // ---- opening ----

    int FinishOpen(int error);

    void Clear();

    // ---- sectors of clusters ----

    bool ClusterSector(int g, std::uint32_t cluster, std::uint64_t* sector) const;

    std::uint32_t ClusterLength(int g, std::uint32_t cluster) const;

    // The cluster (0: the fixed root area) a sector lies in, and where it starts.
    bool ClusterOf(int g, std::uint64_t sector, std::uint32_t* cluster, std::uint64_t* start) const;

    bool StartsCluster(int g, std::uint64_t sector, std::uint32_t* cluster) const;

    std::uint32_t EntryCluster(ByteView entry, int g) const;

    // ---- reads, never outside the target ----

    // Whole sectors at sector; the count of those that arrived.
    std::uint32_t ReadSectorsAt(std::uint64_t sector, std::uint32_t count, unsigned char* buffer);

    // Up to 4096 bytes from the first sector of a cluster.
    int ReadHead(int g, std::uint32_t cluster, std::vector<unsigned char>* head);

    // What the first sector of a cluster says: a folder start (with its
    // ".." cluster), the root's volume label, or neither. Read once per cluster.
    struct HeadInfo {
        int error = kErrorSuccess;
        bool dots = false;
        bool label = false;
        std::uint32_t dotdot = 0;
    };
    std::unordered_map<std::uint64_t, HeadInfo> heads;         // (geometry, cluster)
    std::unordered_map<std::uint64_t, std::uint32_t> clusterDirs;  // (geometry, cluster) -> folder

    static std::uint64_t GeometryKey(int g, std::uint32_t cluster);

    const HeadInfo& Head(int g, std::uint32_t cluster);

    // The folder above a cluster, from its ".." entry; the root when the
    // cluster does not start a folder or its ".." says the root.
    int ParentOfCluster(std::uint32_t cluster, int g, std::uint32_t* parent);

    // ---- records ----

    static void FillTimes(ByteView entry, ScanLogRecord* record);

    std::uint32_t SearchHighWord(ByteView entry, int g, bool isFolder, std::string_view extension);

    // 0 when the first sector of the data does not look like the extension.
    std::int32_t HeaderValid(const std::string& name, std::uint32_t cluster, int g);

    void WriteFile(ByteView entry, const std::string& name, std::uint64_t entrySector, std::uint32_t dir, int g);

    bool IsFolderCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster != rootCluster; }

    std::uint32_t ParentFor(std::uint32_t cluster, int g, bool* known);

    // A folder holding a written file, and the folders above it, each once.
    void MarkNeeded(std::uint32_t dir, int g);

    void AddFolderEntry(ByteView entry, const std::string& name, std::uint64_t entrySector, std::uint32_t dir, int g);

    void AddFileEntry(ByteView entry, const std::string& name, std::uint64_t entrySector, const ParseJob& job, std::uint32_t dir);

    // ---- parsing ----

    // Which folder a directory sector belongs to.
    std::uint32_t DecideDirectory(ByteView data, int g, std::uint32_t dir);

    // The folder a directory cluster belongs to: itself when it starts a
    // folder, the root when it holds the volume label; a later cluster of a
    // folder is named by the ".." of a sub-folder listed anywhere in it.
    std::uint32_t ClusterDirectory(int g, std::uint32_t cluster);

    std::optional<std::uint32_t> DirectoryNamedBySubFolder(ByteView data, int g);

    std::optional<Tail> Parse(const ParseJob& job);

    // Whether a sector's first entry carries on a long name cut at a sector's end.
    static bool Continues(const Tail& tail, ByteView sector);

    // The joined bytes of a tail and the sector after it.
    static std::vector<unsigned char> Join(const Tail& tail, const unsigned char* sector, std::size_t length);

    static ParseJob JobForTail(const Tail& tail, const std::vector<unsigned char>& joined);

    // Parses, and while the bytes end inside a long name, joins the waiting
    // sector that follows; a tail that finds none waits for it.
    void ParseAndJoin(ParseJob job);

    // A tail waiting at the sector before this one that this sector continues.
    bool JoinWaitingTail(const unsigned char* sector, std::uint64_t sectorNumber);

    ParseJob SectorJob(const unsigned char* sector, std::uint64_t sectorNumber, int g, std::uint32_t dir) const;

    // ---- geometries ----

    int GeometryStartingCluster(std::uint32_t cluster, std::uint64_t sector) const;

    void InferGeometry(std::uint32_t cluster, std::uint64_t sector);

    // Pending files whose directory a geometry added since the last call places.
    void ResolvePendingFiles();

    // Where a geometry's directories can begin: its fixed root area, or cluster 2.
    std::uint64_t AreaStart(const Geometry& G) const;

    // The geometry whose area starts nearest below a sector; with a boot
    // geometry first, it is taken only when no other fits.
    int NearestGeometryBelow(std::uint64_t sector) const;

    // ---- the deep scan's entry points ----

    int ReadFatBootGeometry();

    void OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber);

    void OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber);

    void ParseOrphans();

    void WriteFolders();

    // A folder's depth below the root in the rebuilt tree (its parents are
    // placed and free of loops).
    std::uint32_t LevelOf(std::uint32_t cluster, std::unordered_map<std::uint32_t, std::uint32_t>* levels) const;

    // Folders whose parents lead round in a circle: the first met of each
    // circle moves to the root.
    void BreakParentLoops();

    int FinishFatTree();

    // ---- copying out ----

    // The file's clusters one after the other from its first cluster, for
    // the shared copy and preview code.
    int StreamClusters(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress, void* progressContext);

    FoundDataStream StreamOf(const ScanLogRecord& record);

    int CopyFile(const ScanLogRecord& record, const std::string& path);

    // The level under which a folder's children were registered.
    bool ChildrenKey(std::uint32_t folderId, FolderKey* key) const;

    int Recover(const ScanLogRecord* record, const std::string& destinationPath);

    int ReadFileData(const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress, void* progressData);
};

}  // namespace sl
