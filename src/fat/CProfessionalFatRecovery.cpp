#include "fat/CProfessionalFatRecovery.h"

#include <sys/stat.h>
#include <unistd.h>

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

namespace sl {

namespace {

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

using namespace fat;

bool IsPowerOfTwoUpTo128(std::uint64_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

// A folder's first sector: "." then "..".
bool StartsWithDots(ByteView head) { return head.Matches(0, ". ") && head.Matches(32, ".."); }

std::uint32_t FullCluster(ByteView entry) {
    return (static_cast<std::uint32_t>(entry.U16(kClusterHighOffset)) << 16) | entry.U16(kClusterLowOffset);
}

std::uint8_t ShortNameChecksum(ByteView entry) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kShortNameBytes; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry.U8(i));
    return sum;
}

std::string LowerExtension(std::string_view name) { return AsciiLowerCopy(ExtensionOf(name)); }

}  // namespace

struct CProfessionalFatRecovery::State {
    // One way of mapping cluster numbers to device sectors.
    struct Geometry {
        std::uint32_t sectorsPerCluster = 0;
        std::uint32_t dataStart = 0;   // sectors from targetStart to cluster 2
        std::uint64_t targetStart = 0;
        std::uint32_t rootSectors = kAssumedRootSectors;  // FAT12/16 root area before cluster 2; 0: none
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

    int FinishOpen(int error) {
        if (!target.reader.handle) return error != kErrorSuccess ? error : kErrorInvalidHandle;
        // The boot sector is read again by ReadFatBootGeometry; a target too
        // short for one is still swept.
        opened = true;
        bytesPerSector = target.reader.sectorSize;
        targetEnd = target.reader.sectorCount;
        if (!target.isImage && target.sectorCount != 0) {
            targetEnd = std::min(targetEnd, target.startSector + target.sectorCount);
        }
        target.reader.sectorCount = targetEnd;
        signatures.reader = &target.reader;
        signatures.sectorSize = bytesPerSector;
        signatures.startSector = target.startSector;
        dirRun = {};
        dirRunOrphan = {};
        return kErrorSuccess;
    }

    void Clear() {
        geometries.clear();
        bootGeometryFirst = false;
        geometriesResolved = 0;
        folderStarts.clear();
        pendingFiles.clear();
        lfnTails.clear();
        orphanSectors.clear();
        seenFolders.clear();
        neededFolders.clear();
        dirRun = {};
        dirRunOrphan = {};
        rootCluster = 0;
        writtenFiles.clear();
        heads.clear();
        clusterDirs.clear();
    }

    // ---- sectors of clusters ----

    bool ClusterSector(int g, std::uint32_t cluster, std::uint64_t* sector) const {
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

    std::uint32_t ClusterLength(int g, std::uint32_t cluster) const {
        const Geometry& G = geometries[static_cast<std::size_t>(g)];
        return cluster == 0 ? G.rootSectors : G.sectorsPerCluster;
    }

    // The cluster (0: the fixed root area) a sector lies in, and where it starts.
    bool ClusterOf(int g, std::uint64_t sector, std::uint32_t* cluster, std::uint64_t* start) const {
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

    bool StartsCluster(int g, std::uint64_t sector, std::uint32_t* cluster) const {
        std::uint64_t start = 0;
        return ClusterOf(g, sector, cluster, &start) && start == sector;
    }

    std::uint32_t EntryCluster(ByteView entry, int g) const {
        const bool high = g < 0 || geometries[static_cast<std::size_t>(g)].highWords;
        return high ? FullCluster(entry) : entry.U16(kClusterLowOffset);
    }

    // ---- reads, never outside the target ----

    // Whole sectors at sector; the count of those that arrived.
    std::uint32_t ReadSectorsAt(std::uint64_t sector, std::uint32_t count, unsigned char* buffer) {
        if (!opened || sector < target.startSector || sector >= targetEnd) return 0;
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, targetEnd - sector));
        std::int32_t got = 0;
        (void)ReadSectors(target.reader, sector, static_cast<std::int32_t>(count),
                          static_cast<std::int32_t>(bytesPerSector), buffer, &got);
        return got > 0 ? static_cast<std::uint32_t>(got) : 0;
    }

    // Up to 4096 bytes from the first sector of a cluster.
    int ReadHead(int g, std::uint32_t cluster, std::vector<unsigned char>* head) {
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

    static std::uint64_t GeometryKey(int g, std::uint32_t cluster) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(g)) << 32) | cluster;
    }

    const HeadInfo& Head(int g, std::uint32_t cluster) {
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

    // The folder above a cluster, from its ".." entry; the root when the
    // cluster does not start a folder or its ".." says the root.
    int ParentOfCluster(std::uint32_t cluster, int g, std::uint32_t* parent) {
        const HeadInfo& head = Head(g, cluster);
        if (head.error != kErrorSuccess) return head.error;
        *parent = head.dots && !head.label && head.dotdot != 0 ? head.dotdot : rootCluster;
        return kErrorSuccess;
    }

    // ---- records ----

    static void FillTimes(ByteView entry, ScanLogRecord* record) {
        std::uint64_t t = 0;
        record->creationTime = FatCreationTime(entry, &t) ? t : 0;
        record->accessTime = FatAccessTime(entry, &t) ? t : 0;
        record->writeTime = FatWriteTime(entry, &t) ? t : 0;
    }

    std::uint32_t SearchHighWord(ByteView entry, int g, bool isFolder, std::string_view extension) {
        const std::uint32_t cluster = EntryCluster(entry, g);
        if (g < 0 || entry.U8(0) != kFatDeletedMark || entry.U16(kClusterHighOffset) != 0 ||
            !geometries[static_cast<std::size_t>(g)].highWords) {
            return cluster;
        }
        const std::uint32_t sectorSize = target.reader.sectorSize;
        return FindClearedHighWord(
            target.reader, signatures, sectorSize, entry.U16(kClusterLowOffset), isFolder, extension,
            [&](std::uint32_t c, std::vector<unsigned char>& bytes, std::uint64_t* sector) {
                if (!ClusterSector(g, c, sector) || *sector >= targetEnd) return ClusterProbe::kOutside;
                std::int32_t got = 0;
                return ReadSectors(target.reader, *sector, 1, static_cast<std::int32_t>(sectorSize), bytes.data(),
                                   &got) == kErrorSuccess && got == 1
                           ? ClusterProbe::kRead
                           : ClusterProbe::kUnreadable;
            });
    }

    // 0 when the first sector of the data does not look like the extension.
    std::int32_t HeaderValid(const std::string& name, std::uint32_t cluster, int g) {
        const std::string extension = LowerExtension(name);
        if (extension.empty() || cluster < 2) return 1;
        std::uint64_t sector = 0;
        if (!ClusterSector(g, cluster, &sector)) return 1;
        std::vector<unsigned char> bytes(bytesPerSector);
        if (ReadSectorsAt(sector, 1, bytes.data()) != 1) return 1;
        return MatchesSignature(signatures, bytes.data(), bytes.size(), extension, target.reader, bytesPerSector,
                                sector)
                   ? 1
                   : 0;
    }

    void WriteFile(ByteView entry, const std::string& name, std::uint64_t entrySector, std::uint32_t dir, int g) {
        if (!store) return;
        const Geometry& G = geometries[static_cast<std::size_t>(g)];
        const std::uint32_t cluster = SearchHighWord(entry, g, false, LowerExtension(name));
        ScanLogRecord record;
        record.rootLabel = target.rootLabel;
        record.engineKind = kEngineProfessionalFat;
        record.entryId = cluster;
        record.clusterBytes = static_cast<std::int32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(G.sectorsPerCluster) * bytesPerSector, INT32_MAX));
        FillTimes(entry, &record);
        record.size = entry.U32(kSizeOffset);
        record.dataStartSector = G.dataStart;
        record.locationSector = entrySector;
        record.partitionStartSector = G.targetStart;
        record.SetName(name);
        record.headerValid = HeaderValid(name, cluster, g);
        store->AddRecord(record);
        writtenFiles.push_back({record.recordNumber, cluster, dir});
        MarkNeeded(dir, g);
    }

    bool IsFolderCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster != rootCluster; }

    std::uint32_t ParentFor(std::uint32_t cluster, int g, bool* known) {
        const auto seen = seenFolders.find(cluster);
        if (seen != seenFolders.end()) {
            *known = true;
            return seen->second.parent;
        }
        std::uint32_t parent = rootCluster;
        *known = ParentOfCluster(cluster, g, &parent) == kErrorSuccess;
        return parent;
    }

    // A folder holding a written file, and the folders above it, each once.
    void MarkNeeded(std::uint32_t dir, int g) {
        std::uint32_t at = dir;
        for (int steps = 0; IsFolderCluster(at) && steps < kMaxFolderDepth; ++steps) {
            if (!neededFolders.emplace(at, Needed{g, false, 0}).second) return;
            const auto seen = seenFolders.find(at);
            if (seen != seenFolders.end() && seen->second.geometry >= 0) g = seen->second.geometry;
            bool known = false;
            const std::uint32_t parent = ParentFor(at, g, &known);
            if (!known || parent == at) return;
            at = parent;
        }
    }

    void AddFolderEntry(ByteView entry, const std::string& name, std::uint64_t entrySector, std::uint32_t dir,
                        int g) {
        const std::uint32_t cluster = SearchHighWord(entry, g, true, {});
        if (name == "." || name == "..") return;
        if (cluster == 0 || cluster == dir) return;
        SeenFolder folder;
        folder.record.rootLabel = target.rootLabel;
        folder.record.engineKind = kEngineProfessionalFat;
        folder.record.isFolder = 1;
        folder.record.entryId = cluster;
        FillTimes(entry, &folder.record);
        folder.record.locationSector = entrySector;
        folder.record.SetName(name);
        folder.parent = dir;
        folder.geometry = g;
        seenFolders[cluster] = std::move(folder);
    }

    void AddFileEntry(ByteView entry, const std::string& name, std::uint64_t entrySector, const ParseJob& job,
                      std::uint32_t dir) {
        if (job.geometry >= 0) {
            WriteFile(entry, name, entrySector, dir, job.geometry);
            return;
        }
        PendingFile pending;
        std::copy_n(entry.data(), kFatEntryBytes, pending.entry.begin());
        pending.name = name;
        pending.entrySector = entrySector;
        pending.dir = dir;
        pending.dirSector = job.dirSector;
        pendingFiles.push_back(std::move(pending));
    }

    // ---- parsing ----

    // Which folder a directory sector belongs to.
    std::uint32_t DecideDirectory(ByteView data, int g, std::uint32_t dir) {
        if (data.U8(kAttributeOffset) == kFatAttrVolumeLabel) return rootCluster;
        if (IsFolderStartSector(data)) return EntryCluster(data, g);
        if (g < 0) return dir;
        return ClusterDirectory(g, dir);
    }

    // The folder a directory cluster belongs to: itself when it starts a
    // folder, the root when it holds the volume label; a later cluster of a
    // folder is named by the ".." of a sub-folder listed anywhere in it.
    std::uint32_t ClusterDirectory(int g, std::uint32_t cluster) {
        const std::uint64_t key = GeometryKey(g, cluster);
        const auto known = clusterDirs.find(key);
        if (known != clusterDirs.end()) return known->second;
        std::uint32_t dir = cluster;
        const HeadInfo& own = Head(g, cluster);
        if (own.error == kErrorSuccess && own.label) {
            dir = rootCluster;
        } else if (own.error == kErrorSuccess && !own.dots) {
            std::uint64_t first = 0;
            if (ClusterSector(g, cluster, &first)) {
                const std::uint32_t length = ClusterLength(g, cluster);
                std::vector<unsigned char> bytes(static_cast<std::size_t>(length) * bytesPerSector);
                const std::uint32_t got = ReadSectorsAt(first, length, bytes.data());
                const std::optional<std::uint32_t> named =
                    DirectoryNamedBySubFolder(ByteView(bytes.data(), static_cast<std::size_t>(got) * bytesPerSector), g);
                if (named) dir = *named;
            }
        }
        clusterDirs.emplace(key, dir);
        return dir;
    }

    std::optional<std::uint32_t> DirectoryNamedBySubFolder(ByteView data, int g) {
        const std::size_t count = data.size() / kFatEntryBytes;
        for (std::size_t i = 0; i < count; ++i) {
            const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
            if (entry.U8(0) == 0) break;
            const std::uint8_t attribute = entry.U8(kAttributeOffset);
            if (attribute == kFatAttrLongName || (attribute & kFatAttrFolder) == 0 || entry.U8(0) == '.') continue;
            const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
            if (!IsPlausibleDirEntry(entry, next)) continue;
            const std::uint32_t sub = EntryCluster(entry, g);
            if (sub < 2) continue;
            const HeadInfo& head = Head(g, sub);
            if (head.error != kErrorSuccess || !head.dots) continue;
            return head.dotdot != 0 ? head.dotdot : rootCluster;
        }
        return std::nullopt;
    }

    std::optional<Tail> Parse(const ParseJob& job) {
        const ByteView data(job.bytes, job.length);
        const std::size_t count = job.length / kFatEntryBytes;
        if (count == 0) return std::nullopt;
        const std::uint32_t dir = job.decideDir ? DecideDirectory(data, job.geometry, job.dir) : job.dir;
        const auto sectorOf = [&](std::size_t index) {
            return job.firstSector + (job.firstOffset + index * kFatEntryBytes) / bytesPerSector;
        };
        LongNameCollector longName;
        std::size_t longNameStart = 0;
        std::uint8_t longNameChecksum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
            if (entry.U8(0) == 0) return std::nullopt;
            const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
            if (!IsPlausibleDirEntry(entry, next)) {
                longName.Reset();
                continue;
            }
            const std::uint8_t attribute = entry.U8(kAttributeOffset);
            if (attribute == kFatAttrLongName) {
                if (longName.Empty()) {
                    longNameStart = i;
                    longNameChecksum = entry.U8(kLongNameChecksumOffset);
                }
                if (!longName.Add(entry)) return std::nullopt;
                continue;
            }
            if (attribute == kFatAttrVolumeLabel) {
                longName.Reset();
                continue;
            }
            const bool isFolder = (attribute & kFatAttrFolder) != 0;
            std::string name = longName.Empty() ? std::string() : longName.Name();
            if (name.empty()) name = FatShortName(entry, isFolder);
            longName.Reset();
            if (isFolder) {
                AddFolderEntry(entry, name, sectorOf(i), dir, job.geometry);
            } else if ((attribute & kFatAttrArchive) != 0) {
                AddFileEntry(entry, name, sectorOf(i), job, dir);
            }
        }
        if (longName.Empty()) return std::nullopt;
        Tail tail;
        tail.checksum = longNameChecksum;
        tail.dir = dir;
        tail.geometry = job.geometry;
        tail.dirSector = job.dirSector;
        const std::size_t offset = job.firstOffset + longNameStart * kFatEntryBytes;
        tail.firstSector = job.firstSector + offset / bytesPerSector;
        tail.firstOffset = offset % bytesPerSector;
        tail.lastSector = job.firstSector + (job.firstOffset + job.length - 1) / bytesPerSector;
        tail.bytes.assign(job.bytes + longNameStart * kFatEntryBytes, job.bytes + job.length);
        return tail;
    }

    // Whether a sector's first entry carries on a long name cut at a sector's end.
    static bool Continues(const Tail& tail, ByteView sector) {
        const ByteView first = sector.Sub(0, kFatEntryBytes);
        if (!first.Has(0, kFatEntryBytes) || first.U8(0) == 0) return false;
        if (first.U8(kAttributeOffset) == kFatAttrLongName) return first.U8(kLongNameChecksumOffset) == tail.checksum;
        if (first.U8(0) == kFatDeletedMark) return true;
        return ShortNameChecksum(first) == tail.checksum;
    }

    // The joined bytes of a tail and the sector after it.
    static std::vector<unsigned char> Join(const Tail& tail, const unsigned char* sector, std::size_t length) {
        std::vector<unsigned char> joined(tail.bytes);
        joined.insert(joined.end(), sector, sector + length);
        return joined;
    }

    static ParseJob JobForTail(const Tail& tail, const std::vector<unsigned char>& joined) {
        ParseJob job;
        job.bytes = joined.data();
        job.length = joined.size();
        job.firstSector = tail.firstSector;
        job.firstOffset = tail.firstOffset;
        job.geometry = tail.geometry;
        job.dir = tail.dir;
        job.decideDir = false;
        job.dirSector = tail.dirSector;
        return job;
    }

    // Parses, and while the bytes end inside a long name, joins the waiting
    // sector that follows; a tail that finds none waits for it.
    void ParseAndJoin(ParseJob job) {
        std::vector<unsigned char> joined;
        for (;;) {
            std::optional<Tail> tail = Parse(job);
            if (!tail) return;
            const auto next = orphanSectors.find(tail->lastSector + 1);
            if (next == orphanSectors.end() || next->second.consumed ||
                !Continues(*tail, ByteView(next->second.bytes.data(), next->second.bytes.size()))) {
                const std::uint64_t key = tail->lastSector;
                lfnTails.insert_or_assign(key, std::move(*tail));
                return;
            }
            next->second.consumed = true;
            std::vector<unsigned char> bytes = Join(*tail, next->second.bytes.data(), next->second.bytes.size());
            joined.swap(bytes);
            job = JobForTail(*tail, joined);
        }
    }

    // A tail waiting at the sector before this one that this sector continues.
    bool JoinWaitingTail(const unsigned char* sector, std::uint64_t sectorNumber) {
        if (sectorNumber == 0) return false;
        const auto it = lfnTails.find(sectorNumber - 1);
        if (it == lfnTails.end() || !Continues(it->second, ByteView(sector, bytesPerSector))) return false;
        const Tail tail = std::move(it->second);
        lfnTails.erase(it);
        const std::vector<unsigned char> joined = Join(tail, sector, bytesPerSector);
        ParseAndJoin(JobForTail(tail, joined));
        return true;
    }

    ParseJob SectorJob(const unsigned char* sector, std::uint64_t sectorNumber, int g, std::uint32_t dir) const {
        ParseJob job;
        job.bytes = sector;
        job.length = bytesPerSector;
        job.firstSector = sectorNumber;
        job.geometry = g;
        job.dir = dir;
        job.dirSector = sectorNumber;
        return job;
    }

    // ---- geometries ----

    int GeometryStartingCluster(std::uint32_t cluster, std::uint64_t sector) const {
        for (std::size_t g = 0; g < geometries.size(); ++g) {
            std::uint64_t at = 0;
            if (ClusterSector(static_cast<int>(g), cluster, &at) && at == sector) return static_cast<int>(g);
        }
        return -1;
    }

    void InferGeometry(std::uint32_t cluster, std::uint64_t sector) {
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

    // Pending files whose directory a geometry added since the last call places.
    void ResolvePendingFiles() {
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

    // Where a geometry's directories can begin: its fixed root area, or cluster 2.
    std::uint64_t AreaStart(const Geometry& G) const {
        const std::uint64_t base = G.targetStart + G.dataStart;
        return G.rootSectors != 0 && G.dataStart >= G.rootSectors ? base - G.rootSectors : base;
    }

    // The geometry whose area starts nearest below a sector; with a boot
    // geometry first, it is taken only when no other fits.
    int NearestGeometryBelow(std::uint64_t sector) const {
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

    // ---- the deep scan's entry points ----

    int ReadFatBootGeometry() {
        if (!opened) return kErrorInvalidHandle;
        const std::uint32_t count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kHeadBytes / bytesPerSector));
        std::vector<unsigned char> boot(static_cast<std::size_t>(count) * bytesPerSector, 0);
        std::int32_t got = 0;
        const int error = ReadSectors(target.reader, target.startSector, static_cast<std::int32_t>(count),
                                      static_cast<std::int32_t>(bytesPerSector), boot.data(), &got);
        if (error != kErrorSuccess) return error;
        const ByteView view(boot.data(), boot.size());
        FatVolume volume;
        if (!IsFatBootSector(view) || !DecodeFatVolume(view, &volume)) return 0;
        // Geometry counts device sectors; a volume's sectors are whole multiples of them.
        if (volume.sectorSize % bytesPerSector != 0) return 0;
        const std::uint64_t ratio = volume.sectorSize / bytesPerSector;
        const std::uint64_t dataStart = volume.dataStart * ratio;
        if (dataStart > UINT32_MAX || geometries.size() >= kMaxGeometries) return 0;
        Geometry geometry;
        geometry.sectorsPerCluster = static_cast<std::uint32_t>(volume.sectorsPerCluster * ratio);
        geometry.dataStart = static_cast<std::uint32_t>(dataStart);
        geometry.targetStart = target.startSector;
        geometry.rootSectors = volume.isFat32 ? 0 : static_cast<std::uint32_t>(volume.rootSectors * ratio);
        geometry.highWords = volume.isFat32;
        // Read once per log: a second call adds nothing.
        if (bootGeometryFirst) return 0;
        rootCluster = volume.isFat32 ? volume.rootCluster : 0;
        if (geometries.empty()) bootGeometryFirst = true;
        geometries.push_back(geometry);
        return 0;
    }

    void OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber) {
        if (sector == nullptr || !store) return;
        const ByteView bytes(sector, bytesPerSector);
        const std::uint32_t cluster = FullCluster(bytes);
        int g = -1;
        if (cluster >= 2) {
            g = GeometryStartingCluster(cluster, sectorNumber);
            if (g < 0) {
                InferGeometry(cluster, sectorNumber);
                g = GeometryStartingCluster(cluster, sectorNumber);
            }
        }
        if (g >= 0) {
            ResolvePendingFiles();
            // The next sectors of this cluster follow it.
            dirRun = {g, cluster, sectorNumber};
        }
        ParseAndJoin(SectorJob(sector, sectorNumber, g, EntryCluster(bytes, g)));
    }

    void OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber) {
        if (sector == nullptr || !store) return;
        for (std::size_t g = 0; g < geometries.size(); ++g) {
            std::uint32_t cluster = 0;
            if (StartsCluster(static_cast<int>(g), sectorNumber, &cluster)) {
                dirRun = {static_cast<int>(g), cluster, sectorNumber};
                break;
            }
        }
        if (JoinWaitingTail(sector, sectorNumber)) return;
        if (dirRun.geometry >= 0 && sectorNumber >= dirRun.sector &&
            sectorNumber - dirRun.sector < ClusterLength(dirRun.geometry, dirRun.cluster)) {
            ParseAndJoin(SectorJob(sector, sectorNumber, dirRun.geometry, dirRun.cluster));
            return;
        }
        Orphan& orphan = orphanSectors[sectorNumber];
        orphan.consumed = false;
        orphan.bytes.assign(sector, sector + bytesPerSector);
    }

    void ParseOrphans() {
        if (geometries.empty()) {
            orphanSectors.clear();  // nothing in them could ever be placed
            return;
        }
        for (auto& [sectorNumber, orphan] : orphanSectors) {
            if (orphan.consumed) continue;
            orphan.consumed = true;
            const unsigned char* bytes = orphan.bytes.data();
            if (JoinWaitingTail(bytes, sectorNumber)) continue;
            int g = -1;
            std::uint32_t cluster = 0;
            for (std::size_t i = 0; i < geometries.size(); ++i) {
                if (StartsCluster(static_cast<int>(i), sectorNumber, &cluster)) {
                    g = static_cast<int>(i);
                    dirRunOrphan = {g, cluster, sectorNumber};
                    break;
                }
            }
            if (g < 0 && dirRunOrphan.geometry >= 0 && sectorNumber >= dirRunOrphan.sector &&
                sectorNumber - dirRunOrphan.sector < ClusterLength(dirRunOrphan.geometry, dirRunOrphan.cluster)) {
                g = dirRunOrphan.geometry;
                cluster = dirRunOrphan.cluster;
            }
            if (g < 0) {
                g = NearestGeometryBelow(sectorNumber);
                std::uint64_t start = 0;
                if (g < 0 || !ClusterOf(g, sectorNumber, &cluster, &start)) continue;
            }
            ParseAndJoin(SectorJob(bytes, sectorNumber, g, cluster));
        }
        orphanSectors.clear();
    }

    void WriteFolders() {
        // Work out every needed folder's parent first: a parent that only a
        // later entry named is needed too.
        std::vector<std::uint32_t> work;
        for (const auto& [cluster, needed] : neededFolders) work.push_back(cluster);
        while (!work.empty()) {
            const std::uint32_t cluster = work.back();
            work.pop_back();
            Needed& needed = neededFolders[cluster];
            if (needed.placed) continue;
            const int g = needed.geometry;
            bool known = false;
            std::uint32_t parent = ParentFor(cluster, g, &known);
            if (!known) continue;  // its place cannot be read: left out
            if (parent == cluster) parent = rootCluster;
            needed.placed = true;
            needed.parent = parent;
            if (IsFolderCluster(parent) && neededFolders.emplace(parent, Needed{g, false, 0}).second) {
                work.push_back(parent);
            }
        }
        BreakParentLoops();
        std::unordered_map<std::uint32_t, std::uint32_t> levels;
        for (const auto& [cluster, needed] : neededFolders) {
            if (!needed.placed) continue;
            ScanLogRecord record;
            const auto seen = seenFolders.find(cluster);
            if (seen != seenFolders.end()) {
                record = seen->second.record;
            } else {
                record.rootLabel = target.rootLabel;
                record.engineKind = kEngineProfessionalFat;
                record.isFolder = 1;
                record.entryId = cluster;
                record.SetName("LostFolder" + std::to_string(cluster));
            }
            record.headerValid = 1;
            store->AddRecord(record);
            store->AddChild(MakeFolderKey(LevelOf(needed.parent, &levels), needed.parent), record.recordNumber, cluster,
                            record.name.data());
        }
        for (const WrittenFile& file : writtenFiles) {
            store->AddChild(MakeFolderKey(LevelOf(file.dir, &levels), file.dir), file.recordNumber, file.cluster,
                            nullptr);
        }
        writtenFiles.clear();
    }

    // A folder's depth below the root in the rebuilt tree (its parents are
    // placed and free of loops).
    std::uint32_t LevelOf(std::uint32_t cluster, std::unordered_map<std::uint32_t, std::uint32_t>* levels) const {
        std::vector<std::uint32_t> path;
        std::uint32_t at = cluster;
        std::uint32_t base = 0;
        for (;;) {
            const auto known = levels->find(at);
            if (known != levels->end()) {
                base = known->second;
                break;
            }
            const auto needed = neededFolders.find(at);
            if (needed == neededFolders.end()) {
                base = 0;  // the root (or a folder outside the tree)
                break;
            }
            path.push_back(at);
            if (!needed->second.placed) break;
            at = needed->second.parent;
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) levels->emplace(*it, ++base);
        return cluster == rootCluster ? 0 : levels->count(cluster) ? levels->at(cluster) : base;
    }

    // Folders whose parents lead round in a circle: the first met of each
    // circle moves to the root.
    void BreakParentLoops() {
        std::unordered_map<std::uint32_t, int> state;  // 1 on the current walk, 2 done
        for (auto& [cluster, needed] : neededFolders) {
            std::vector<std::uint32_t> walk;
            std::uint32_t at = cluster;
            for (;;) {
                const auto it = neededFolders.find(at);
                if (it == neededFolders.end() || !it->second.placed) break;
                int& mark = state[at];
                if (mark == 2) break;
                if (mark == 1) {
                    neededFolders[walk.back()].parent = rootCluster;
                    break;
                }
                mark = 1;
                walk.push_back(at);
                at = it->second.parent;
            }
            for (const std::uint32_t done : walk) state[done] = 2;
        }
    }

    int FinishFatTree() {
        if (!store) return kErrorInvalidHandle;
        ParseOrphans();
        lfnTails.clear();
        ResolvePendingFiles();
        for (PendingFile& file : pendingFiles) {
            const int g = NearestGeometryBelow(file.dirSector);
            if (g < 0) continue;
            WriteFile(ByteView(file.entry.data(), file.entry.size()), file.name, file.entrySector, file.dir, g);
            file.resolved = true;
        }
        pendingFiles.clear();
        WriteFolders();
        neededFolders.clear();
        seenFolders.clear();
        return store->Flush();
    }

    // ---- copying out ----

    // Where copied bytes go: a file, or the caller's buffer.
    // The file's clusters one after the other from its first cluster, for
    // the shared copy and preview code.
    int StreamClusters(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                       FoundPieceProgress progress, void* progressContext) {
        if (record.clusterBytes > kMaxClusterBytes) return kErrorWriteFault;
        if (record.size == 0) return kErrorSuccess;
        if (record.clusterBytes <= 0 || static_cast<std::uint32_t>(record.clusterBytes) % bytesPerSector != 0) {
            return kErrorReadFault;
        }
        const std::uint32_t sectorsPerCluster = static_cast<std::uint32_t>(record.clusterBytes) / bytesPerSector;
        // Clusters 0 and 1 hold no file data.
        if (record.entryId < 2) return kErrorReadFault;
        const std::uint64_t base = record.partitionStartSector + record.dataStartSector;
        const std::uint32_t pieceSectors =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kCopyPieceBytes / bytesPerSector));
        std::vector<unsigned char> buffer(static_cast<std::size_t>(pieceSectors) * bytesPerSector);
        std::uint64_t cluster = record.entryId;
        std::uint64_t done = 0;
        while (done < record.size) {
            if (cluster > kMaxClusterNumber) return kErrorReadFault;
            const std::uint64_t first = base + (cluster - 2) * sectorsPerCluster;
            for (std::uint32_t at = 0; at < sectorsPerCluster && done < record.size;) {
                const std::uint32_t want = std::min(pieceSectors, sectorsPerCluster - at);
                const std::uint32_t got = ReadSectorsAt(first + at, want, buffer.data());
                if (got == 0) return kErrorReadFault;
                const std::uint64_t take =
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(got) * bytesPerSector, record.size - done);
                int error = kErrorSuccess;
                if (!sink(sinkContext, buffer.data(), static_cast<std::size_t>(take), &error)) return error;
                done += take;
                at += got;
            }
            if (progress != nullptr) {
                const int answer = progress(progressContext, done, record.size);
                if (answer != 0) return answer;
            }
            ++cluster;
        }
        return kErrorSuccess;
    }

    FoundDataStream StreamOf(const ScanLogRecord& record) {
        return [this, record](FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                              void* progressContext) {
            return StreamClusters(record, sink, sinkContext, progress, progressContext);
        };
    }

    int CopyFile(const ScanLogRecord& record, const std::string& path) {
        return CopyFoundFile(StreamOf(record), path, copyProgress, userData);
    }

    // The level under which a folder's children were registered.
    bool ChildrenKey(std::uint32_t folderId, FolderKey* key) const {
        for (const auto& [candidate, list] : store->FolderChildren()) {
            if (FolderKeyId(candidate) == folderId) {
                *key = candidate;
                return true;
            }
        }
        return false;
    }

    int Recover(const ScanLogRecord* record, const std::string& destinationPath) {
        if (record != nullptr && record->isFolder != 0 && store) (void)store->Flush();
        return RecoverFoundTree(
            record, destinationPath, 0,
            [this](const ScanLogRecord& folder, int, std::vector<ScanLogRecord>& children) {
                FolderKey key = 0;
                if (store && ChildrenKey(folder.entryId, &key)) (void)store->ListChildren(key, children);
            },
            [this](const ScanLogRecord& file, const std::string& path) { return CopyFile(file, path); },
            copyProgress, userData);
    }

    int ReadFileData(const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath,
                     unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                     void* progressData) {
        return ReadFoundFileData(StreamOf(record), previewFolder, record, previewPath, buffer, byteCount, progress,
                                 progressData);
    }
};

CProfessionalFatRecovery::CProfessionalFatRecovery(std::shared_ptr<ScanSession> session)
    : session_(std::move(session)), state_(std::make_unique<State>()), records_(state_->store, [] { return 0u; }) {}

CProfessionalFatRecovery::~CProfessionalFatRecovery() {
    if (state_->store) state_->store->Close();
}

int CProfessionalFatRecovery::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenImage(imagePath, rootLabel));
}

int CProfessionalFatRecovery::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                                       std::uint16_t rootLabel) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenDisk(diskNumber, startSector, sectorCount, rootLabel));
}

int CProfessionalFatRecovery::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenOn(shared, place));
}

int CProfessionalFatRecovery::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenSource(std::move(source), rootLabel));
}

int CProfessionalFatRecovery::SetProgressCallbacks(ScanProgressCallback scanProgress,
                                                   CopyProgressCallback copyProgress, void* userData,
                                                   int progressScale) {
    state_->scanProgress = scanProgress;
    state_->copyProgress = copyProgress;
    state_->userData = userData;
    state_->progressScale = progressScale;
    return 0;
}

int CProfessionalFatRecovery::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    state_->searchCallback = callback;
    state_->searchUserData = userData;
    if (state_->store) state_->store->SetSearchCallback(callback, userData);
    return 0;
}

int CProfessionalFatRecovery::StartFatLog(const char* logName) {
    State& s = *state_;
    s.Clear();
    if (s.store) s.store->Close();
    s.store = std::make_unique<ScanLogStore>();
    s.store->SetSearchCallback(s.searchCallback, s.searchUserData);
    if (logName != nullptr) return s.store->Open(*session_, logName);
    return s.store->Open(*session_, FormatLogName("Pro_Fat", static_cast<std::int64_t>(s.target.startSector), LocalNow()));
}

int CProfessionalFatRecovery::ReadFatBootGeometry() { return state_->ReadFatBootGeometry(); }

SweepAnswer CProfessionalFatRecovery::OfferSector(const SweepSector& sector, const SweepPosition&, std::uint64_t*) {
    const auto size = static_cast<std::int32_t>(sector.bytes.size());
    if (IsFolderStartSector(sector.bytes.data(), size)) {
        OnFolderStartSector(sector.bytes.data(), sector.number);
    } else if (IsDirectorySector(sector.bytes.data(), size)) {
        OnDirectorySector(sector.bytes.data(), sector.number);
    } else {
        return SweepAnswer::kNotMine;
    }
    return SweepAnswer::kTaken;
}

void CProfessionalFatRecovery::OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber) {
    state_->OnFolderStartSector(sector, sectorNumber);
}

void CProfessionalFatRecovery::OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber) {
    state_->OnDirectorySector(sector, sectorNumber);
}

int CProfessionalFatRecovery::FinishFatTree() { return state_->FinishFatTree(); }

std::int32_t CProfessionalFatRecovery::BytesPerSector() const {
    return static_cast<std::int32_t>(state_->bytesPerSector);
}

int CProfessionalFatRecovery::ListChildren(const ScanLogRecord* folder, int folderLevel,
                                           std::vector<ScanLogRecord>& list) {
    return records_.ListChildren(folder, folderLevel, list);
}

int CProfessionalFatRecovery::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    return records_.CountFiles(folder, folderLevel, count);
}

std::uint64_t CProfessionalFatRecovery::GetRecordCount() {
    return records_.RecordCount();
}

int CProfessionalFatRecovery::GetFullPath(const ScanLogRecord& record, std::string* path) {
    return records_.GetFullPath(record, path);
}

int CProfessionalFatRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath,
                                      int /*rootDepth*/) {
    return state_->Recover(record, destinationPath);
}

int CProfessionalFatRecovery::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    return records_.Search(filter, list);
}

int CProfessionalFatRecovery::ReadFileData(const ScanLogRecord& record, std::string* previewPath,
                                           unsigned char* buffer, std::uint32_t* byteCount,
                                           ReadProgressCallback progress, void* userData) {
    return state_->ReadFileData(session_->PreviewFolder(), record, previewPath, buffer, byteCount, progress, userData);
}

}  // namespace sl
