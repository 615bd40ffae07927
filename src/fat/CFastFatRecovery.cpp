/*
 * Finds deleted files by walking folder clusters, and later copies their data out. Scan queues the
 * root, and ReadFolder turns directory entries into file records, which go to the store at once,
 * and folder entries, which wait in folderMap_ and join scanQueue_. MarkNeeded notes the folders
 * above a found file, and Scan writes just those at the end. StreamData rebuilds a file's clusters
 * from the entryId, size and locationSector that AddFoundFile stored. FinishOpen comes before all
 * of this, and BuildAllocationMap before NextUnallocatedExtent.
 */
#include "fat/CFastFatRecovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/FatLayout.h"
#include "fat/FatHighWordSearch.h"
#include "fat/FatNames.h"
#include "fat/FatTimes.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/SavedScanRegistry.h"
#include "signature/FatDirectorySectors.h"

namespace sl {

namespace {

// A folder holds at most 65536 entries (2 MiB): the bound on any folder's chain.
constexpr std::uint64_t kMaxFolderBytes = 65536ULL * kFatEntryBytes;
// A copy walks this many clusters of the chain ahead of its reads.
constexpr std::size_t kWalkClusters = 8192;
// Larger clusters (no real volume has them) are read one at a time.
constexpr std::uint64_t kRunClusterBytesMax = 1U << 20;

std::string LowerExtension(std::string_view name) { return AsciiLowerCopy(ExtensionOf(name)); }

}  // namespace

CFastFatRecovery::CFastFatRecovery(std::shared_ptr<ScanSession> session) : QuickEngine(std::move(session)) {}

// The volume is opened before signatures_ is filled, because the sector size and start sector come
// from the decoded volume. On failure signatures_ is left as it was. signatures_ keeps a pointer
// to target_.reader, a member of the same object, so both live equally long.
int CFastFatRecovery::FinishOpen() {
    BoundReaderToPartition();
    const int error =
        volume_.Open(&target_.reader, target_.startSector, ByteView(target_.boot.data(), target_.boot.size()));
    if (error != kErrorSuccess) return error;
    signatures_.reader = &target_.reader;
    signatures_.sectorSize = volume_.Volume().sectorSize;
    signatures_.startSector = volume_.PartitionStart();
    return kErrorSuccess;
}

// Clears what an earlier scan left, then walks the folders from the root and writes the needed
// ones. A nonzero answer from the walk is returned at once, before any folder record is written;
// the file records added by then stay in the store.
int CFastFatRecovery::Scan(const char* existingLogName) {
    folderMap_.clear();
    neededFolders_.clear();
    neededSet_.clear();
    foldersRead_.clear();
    scanQueue_.clear();
    levels_.clear();
    // The scan goes on when the log cannot be opened; it then keeps nothing.
    (void)OpenScanLog(existingLogName, volume_.PartitionStart());
    // With an existing log the results come from that log, so no folder is read.
    if (existingLogName != nullptr) return 0;

    const bool haveVolume = volume_.IsOpen();
    // Neither boot sector describes a volume on this target: nothing can be read.
    if (!haveVolume) {
        (void)store_->Flush();
        return kErrorInvalidParameter;
    }
    if (haveVolume) scanQueue_.push_back(volume_.Volume().rootCluster);
    // A folder's key is its cluster number itself. ReadFolder appends subfolders to scanQueue_
    // while the walk runs, which is how the walk gets deeper than the root.
    const int answer = WalkFolders(scanQueue_, foldersRead_, [](std::uint32_t folder) { return folder; },
                                   [this](std::uint32_t folder) { ReadFolder(folder); });
    if (answer != 0) return answer;

    // Folders are written last, once it is known which of them hold found files.
    for (const std::uint32_t cluster : neededFolders_) {
        // A needed folder may have no entry of its own, as with the root when a found file lies
        // directly in it; there is then no record to write.
        const auto it = folderMap_.find(cluster);
        if (it == folderMap_.end()) continue;
        ScanLogRecord record = it->second;
        record.headerValid = 1;
        // Taken before AddRecord, because until then recordNumber holds the containing folder's
        // cluster, while the AddChild call below needs it as the number of the written record.
        const std::uint32_t parent = record.recordNumber;
        store_->AddRecord(record);
        store_->AddChild(MakeFolderKey(static_cast<std::uint32_t>(FolderLevel(parent)), parent), record.recordNumber,
                         record.entryId, record.name.data());
    }
    return progress_.Report(100, 0);
}

// Reads one folder cluster by cluster and hands its entries to AddFolderEntry or AddFoundFile.
// Cluster 0 stands for the fixed root area of FAT12/16 and is refused on FAT32. A return part way
// keeps what was recorded so far, so a damaged folder still gives its readable beginning.
void CFastFatRecovery::ReadFolder(std::uint32_t folder) {
    const FatVolume& v = volume_.Volume();
    const bool isRootArea = folder == 0 && !v.isFat32;
    if (!isRootArea && !v.IsDataCluster(folder)) return;
    const auto known = folderMap_.find(folder);
    // AddFolderEntry puts a folder into folderMap_ before it is read, so the deleted state passes
    // down: live-looking files in a folder below a deleted one are recorded too.
    const bool inherited = known != folderMap_.end() && known->second.folderDeleted != 0;
    const bool checkDots = known != folderMap_.end();
    std::uint32_t current = folder;

    // With clusters of 4096 bytes this allows 2 MiB / 4096 = 512 clusters. The lower bound of 1
    // serves clusters larger than 2 MiB, where the division gives 0.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxFolderBytes / v.ClusterBytes());
    std::unordered_set<std::uint32_t> chain;
    std::vector<unsigned char> buffer;
    LongNameCollector longName;
    std::uint32_t cluster = folder;
    bool firstCluster = true;
    while (true) {
        // Remembers the clusters read, so that a chain leading back into itself ends below instead
        // of repeating its entries.
        chain.insert(cluster);
        std::uint32_t bytes = 0;
        if (volume_.ReadCluster(cluster, &buffer, &bytes) != kErrorSuccess) return;
        const ByteView data(buffer.data(), bytes);
        // A folder found as an entry must still open with "." and "..";
        // its later clusters continue the entry list and have neither.
        if (checkDots && firstCluster &&
            !((data.U8(fat::kAttributeOffset) & kFatAttrFolder) != 0 && data.Matches(0, ". ") && data.Matches(32, ".."))) {
            return;
        }
        // A cluster that opens with "." and ".." starts another folder: a
        // deleted folder's guessed continuation has run into its neighbour.
        if (!firstCluster && IsFolderStartSector(data)) return;
        // The fixed root area has no cluster number, so its sector comes from rootStart. The
        // partition start is added because entry sectors are stored as absolute ones.
        const std::uint64_t firstSector = volume_.PartitionStart() + (isRootArea ? v.rootStart : v.ClusterSector(cluster));
        const std::size_t entries = bytes / kFatEntryBytes;
        for (std::size_t i = 0; i < entries; ++i) {
            const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
            // A first byte of 0 marks the end of the entries in a FAT folder, so neither the rest
            // of this cluster nor the later clusters are looked at.
            if (entry.U8(0) == 0) return;
            const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
            if (!IsPlausibleDirEntry(entry, next)) {
                // Name parts gathered so far are dropped, or they would be joined to an unrelated
                // entry further on.
                longName.Reset();
                continue;
            }
            const std::uint8_t attribute = entry.U8(fat::kAttributeOffset);
            if (attribute == kFatAttrLongName) {
                // Long name parts stand before the short entry they belong to, so they are
                // gathered here and used up by the next ordinary entry.
                if (!longName.Add(entry)) return;
                continue;
            }
            const bool isFolder = (attribute & kFatAttrFolder) != 0;
            const bool dotEntry = IsFatDotEntry(entry, !longName.Empty());
            const std::string name = FatFoundName(longName.Empty() ? std::string() : longName.Name(), entry, isFolder);
            longName.Reset();
            if (dotEntry && name == ".") {
                // The folder's own "." entry gives the cluster under which its later entries are
                // filed; a value outside the data area is ignored and the cluster it was reached
                // by stays.
                const std::uint32_t self = v.EntryCluster(entry);
                if (v.IsDataCluster(self)) current = self;
                continue;
            }
            // Only the parent entry itself: a real name may begin with "..".
            if (dotEntry) continue;
            // With 512-byte sectors, entry 20 starts at byte 640 and so lies in sector 1 of the
            // cluster. EntryIsDeleted later reads this very sector again.
            const std::uint64_t entrySector = firstSector + (i * kFatEntryBytes) / v.sectorSize;
            if (isFolder) {
                // Live folders are followed as well, since deleted files may lie in them. A file
                // is kept only with the archive attribute set, and only when it is deleted itself
                // or lies in a deleted folder.
                AddFolderEntry(entry, name, current, inherited);
            } else if ((attribute & kFatAttrArchive) != 0 && (entry.U8(0) == kFatDeletedMark || inherited)) {
                AddFoundFile(entry, name, current, entrySector);
            }
        }
        // The fixed root area is read in one piece and has no chain in the FAT to follow.
        if (isRootArea) return;
        std::uint32_t nextCluster = 0;
        if (!volume_.NextCluster(cluster, &nextCluster) || chain.count(nextCluster) != 0 ||
            chain.size() >= maxClusters) {
            return;
        }
        cluster = nextCluster;
        firstCluster = false;
    }
}

// Sets the fields that files and folders share. A date that cannot be decoded is stored as 0, and
// the variable is cleared between calls so that one date cannot carry over into the next.
void CFastFatRecovery::FillEntryRecord(ByteView entry, const std::string& name, ScanLogRecord* record) const {
    const FatVolume& v = volume_.Volume();
    record->rootLabel = target_.rootLabel;
    record->engineKind = kEngineFastFat;
    record->clusterBytes = static_cast<std::int32_t>(v.ClusterBytes());
    std::uint64_t time = 0;
    record->creationTime = FatCreationTime(entry, &time) ? time : 0;
    time = 0;
    record->accessTime = FatAccessTime(entry, &time) ? time : 0;
    time = 0;
    record->writeTime = FatWriteTime(entry, &time) ? time : 0;
    record->dataStartSector = v.dataStart;
    record->SetName(name);
}

// Queues the folder for reading and keeps its record pending in folderMap_. Nothing goes to the
// store here, since it is not yet known whether a found file lies below it.
void CFastFatRecovery::AddFolderEntry(ByteView entry, const std::string& name, std::uint32_t current,
                                      bool inherited) {
    const FatVolume& v = volume_.Volume();
    const bool deleted = entry.U8(0) == kFatDeletedMark;
    std::uint32_t cluster = v.EntryCluster(entry);
    // On FAT32 the upper half of a deleted entry's first cluster may have been cleared: 0x00051234
    // then reads as 0x1234. An upper half of 0 can also be genuine, so the search decides.
    if (v.isFat32 && deleted && entry.U16(fat::kClusterHighOffset) == 0) cluster = SearchHighWord(entry.U16(fat::kClusterLowOffset), true, {});
    ScanLogRecord record;
    FillEntryRecord(entry, name, &record);
    record.isFolder = 1;
    record.folderDeleted = (deleted || inherited) ? 1 : 0;
    record.headerValid = 1;
    record.entryId = cluster;
    record.size = 0;
    record.recordNumber = current;  // the containing folder until the record is written
    // A folder that names itself, its container or the root would bend the container links into a
    // loop or replace the root, so it is dropped. Of two entries with the same cluster the later
    // one stays in the map.
    if (cluster != 0 && cluster != current && cluster != v.rootCluster && v.IsDataCluster(cluster)) {
        scanQueue_.push_back(cluster);
        folderMap_[cluster] = record;
    }
}

// Stores the file's record at once and links it to its folder, then marks that folder as needed.
// The record must be added before the link, which uses its number.
void CFastFatRecovery::AddFoundFile(ByteView entry, const std::string& name, std::uint32_t current,
                                    std::uint64_t entrySector) {
    const FatVolume& v = volume_.Volume();
    std::uint32_t cluster = v.EntryCluster(entry);
    if (v.isFat32 && entry.U8(0) == kFatDeletedMark && entry.U16(fat::kClusterHighOffset) == 0) {
        // The extension lets the search compare a candidate's content with what such a file should
        // begin with; for folders it is left empty.
        cluster = SearchHighWord(entry.U16(fat::kClusterLowOffset), false, LowerExtension(name));
    }
    ScanLogRecord record;
    FillEntryRecord(entry, name, &record);
    record.isFolder = 0;
    record.folderDeleted = 0;
    record.entryId = cluster;
    record.size = entry.U32(fat::kSizeOffset);
    // An absolute sector, partition start included; EntryIsDeleted takes the start off again
    // before it reads.
    record.locationSector = entrySector;
    record.partitionStartSector = volume_.PartitionStart();
    record.headerValid = HeaderValid(name, cluster);
    store_->AddRecord(record);
    store_->AddChild(MakeFolderKey(static_cast<std::uint32_t>(FolderLevel(current)), current), record.recordNumber,
                     cluster, nullptr);
    MarkNeeded(current);
}

// Climbs from a found file's folder towards the root through the container held in recordNumber.
// For a file in folder 20, itself in folder 9 below the root, it adds 20 and then 9. This works
// only while the folder records are pending, because recordNumber changes its meaning once they
// are written.
void CFastFatRecovery::MarkNeeded(std::uint32_t folder) {
    // A folder already needed had its ancestors added with it.
    if (!neededSet_.insert(folder).second) return;
    neededFolders_.push_back(folder);
    const std::uint32_t root = volume_.Volume().rootCluster;
    std::uint32_t at = folder;
    while (true) {
        const auto it = folderMap_.find(at);
        if (it == folderMap_.end()) return;
        const std::uint32_t container = it->second.recordNumber;
        // Container 0 is the fixed root area and has no entry of its own, nor has the FAT32 root
        // cluster.
        if (container == at || container == root || container == 0) return;
        // A container already in the set ends the climb, which also stops it where damaged entries
        // contain each other.
        if (!neededSet_.insert(container).second) return;
        neededFolders_.push_back(container);
        at = container;
    }
}

// Supplies the probe that reads the first sector of a candidate cluster. A cluster outside the
// volume or past the target's end is told apart from one that fails to read, and the device sector
// is set before the read is tried.
std::uint32_t CFastFatRecovery::SearchHighWord(std::uint16_t low, bool isFolder, std::string_view extension) {
    const FatVolume& v = volume_.Volume();
    return FindClearedHighWord(
        target_.reader, signatures_, v.sectorSize, low, isFolder, extension,
        [&](std::uint32_t cluster, std::vector<unsigned char>& sector, std::uint64_t* deviceSector) {
            if (!v.IsDataCluster(cluster) || v.ClusterSector(cluster) >= volume_.TargetSectors()) {
                return ClusterProbe::kOutside;
            }
            *deviceSector = volume_.PartitionStart() + v.ClusterSector(cluster);
            std::uint32_t got = 0;
            return volume_.ReadSectors(v.ClusterSector(cluster), 1, sector.data(), &got) == kErrorSuccess && got == 1
                       ? ClusterProbe::kRead
                       : ClusterProbe::kUnreadable;
        });
}

// Answers 0 only when the first sector was read and does not match the extension. Whatever cannot
// be judged, such as a name without a dot, a cluster outside the volume or a failed read, counts
// as valid.
std::int32_t CFastFatRecovery::HeaderValid(const std::string& name, std::uint32_t cluster) {
    if (name.find('.') == std::string::npos) return 1;
    const FatVolume& v = volume_.Volume();
    if (!v.IsDataCluster(cluster)) return 1;
    std::vector<unsigned char> sector(v.sectorSize);
    std::uint32_t got = 0;
    if (volume_.ReadSectors(v.ClusterSector(cluster), 1, sector.data(), &got) != kErrorSuccess || got != 1) return 1;
    return MatchesSignature(signatures_, sector.data(), sector.size(), LowerExtension(name), target_.reader,
                            v.sectorSize, volume_.PartitionStart() + v.ClusterSector(cluster))
               ? 1
               : 0;
}

bool CFastFatRecovery::EntryIsDeleted(const ScanLogRecord& record) {
    // The record does not say whether its own entry was deleted or only its
    // folder; the entry's sector does. When in doubt it counts as deleted,
    // so that no cluster of a live file is taken for its data.
    const FatVolume& v = volume_.Volume();
    // Without this test the unsigned subtraction below would wrap to a huge sector number.
    if (record.locationSector < volume_.PartitionStart()) return true;
    std::vector<unsigned char> sector(v.sectorSize);
    std::uint32_t got = 0;
    if (volume_.ReadSectors(record.locationSector - volume_.PartitionStart(), 1, sector.data(), &got) !=
            kErrorSuccess ||
        got != 1) {
        return true;
    }
    const ByteView bytes(sector.data(), sector.size());
    bool found = false;
    for (std::size_t at = 0; at + kFatEntryBytes <= sector.size(); at += kFatEntryBytes) {
        const ByteView entry = bytes.Sub(at, kFatEntryBytes);
        const std::uint8_t attribute = entry.U8(fat::kAttributeOffset);
        if (attribute == kFatAttrLongName || (attribute & (kFatAttrFolder | kFatAttrVolumeLabel)) != 0) continue;
        // Only the lower 16 bits are compared, because the upper half in the record may come from
        // SearchHighWord: entryId 0x00051234 still has to match an entry that holds 0x1234.
        if (entry.U16(fat::kClusterLowOffset) != (record.entryId & 0xFFFF) || entry.U32(fat::kSizeOffset) != record.size) continue;
        // A deleted match settles it at once, while a live one is only noted, since a deleted
        // entry with the same cluster and size may follow in the sector.
        if (entry.U8(0) == kFatDeletedMark) return true;
        found = true;
    }
    return !found;
}

// Sends record.size bytes to the sink in file order, first in runs of consecutive clusters and,
// after a failed run, cluster by cluster. Both ways share done, cluster and the following lambda,
// so the second goes on exactly where the first stopped. An empty file succeeds without a call to
// the sink, and where the data cannot be reached NoteCopyStop keeps the reason.
int CFastFatRecovery::StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                                 FoundPieceProgress progress, void* progressContext) {
    const FatVolume& v = volume_.Volume();
    if (!volume_.IsOpen()) return kErrorReadFault;
    if (record.clusterBytes > kMaxClusterBytes) return kErrorWriteFault;
    if (record.size == 0) return kErrorSuccess;
    const bool deletedEntry = EntryIsDeleted(record);
    std::uint32_t cluster = record.entryId;
    // The root area and clusters outside the volume are never a file's data;
    // a deleted file whose first cluster is in use again has been overwritten.
    if (!v.IsDataCluster(cluster)) {
        // A cut image (or a target smaller than its volume) ends before the data.
        NoteCopyStop(cluster >= 2 && v.ClusterSector(cluster) >= volume_.TargetSectors() ? CopyStop::kPastTargetEnd
                                                                                          : CopyStop::kDataLost);
        return kErrorReadFault;
    }
    if (deletedEntry && volume_.ReadFatEntry(cluster) != 0) {
        NoteCopyStop(CopyStop::kOverwritten);
        return kErrorReadFault;
    }

    std::vector<bool> visited;  // for live chains, which may loop
    // The cluster after one: a live link, or past in-use clusters to the next
    // free one. False, with why, where the chain gives none.
    auto following = [&](std::uint32_t from, std::uint32_t* next, CopyStop* stop) {
        const std::uint32_t value = volume_.ReadFatEntry(from);
        if (value == 0) {
            // If cluster 10 has entry 0, clusters 11 and 12 are in use and 13 is free, the next
            // one is 13. The search only moves upwards, so it cannot loop and needs no visited
            // marks.
            std::uint32_t at = from + 1;
            while (at <= v.maxCluster && volume_.ReadFatEntry(at) != 0) ++at;
            // The second test catches a cluster number that wrapped round at 32 bits.
            if (at > v.maxCluster || at <= from) {
                *stop = at > from && v.ClusterSector(at) >= volume_.TargetSectors() ? CopyStop::kPastTargetEnd
                                                                                   : CopyStop::kDataLost;
                return false;
            }
            *next = at;
            return true;
        }
        if (deletedEntry) {
            // The next cluster of a deleted file belongs to another now.
            *stop = CopyStop::kOverwritten;
            return false;
        }
        // The lambda is asked only while bytes are still missing, so an end mark here means that
        // the chain is shorter than the file's size.
        if (volume_.IsEndMark(value) || !v.IsDataCluster(value)) {
            *stop = CopyStop::kDataLost;
            return false;
        }
        // Allocated at the first live link, so files followed over free clusters never pay for it.
        // The index is the cluster number itself, hence the extra element.
        if (visited.empty()) visited.assign(static_cast<std::size_t>(v.maxCluster) + 1, false);
        // Marked before the target is tested, so a cluster linking to itself is caught too. With 5
        // linking to 6 and 6 back to 5, the step from 6 finds 5 marked and stops.
        visited[from] = true;
        if (visited[value]) {
            *stop = CopyStop::kDataLost;
            return false;
        }
        *next = value;
        return true;
    };

    std::uint64_t done = 0;
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(v.sectorsPerCluster) * v.sectorSize;
    DiskReader* reader = volume_.Reader();
    // The chain is walked ahead, a batch of clusters at a time, and each
    // stretch of consecutive clusters is read as one run. Where a run's read
    // fails, the rest goes cluster by cluster below, as it always did.
    if (reader != nullptr && clusterBytes <= kRunClusterBytesMax && clusterBytes % reader->sectorSize == 0) {
        std::vector<std::uint32_t> batch;
        while (done < record.size) {
            batch.assign(1, cluster);
            bool chainEnds = false;
            CopyStop chainStop = CopyStop::kNone;
            std::uint64_t covered = clusterBytes;
            // For 10000 missing bytes and clusters of 4096 bytes, covered goes 4096, 8192, 12288
            // and the batch holds three clusters.
            while (covered < record.size - done && batch.size() < kWalkClusters) {
                std::uint32_t next = 0;
                // A broken chain is not reported yet: the clusters gathered before the break are
                // copied first, and the reason kept in chainStop is noted after them.
                if (!following(batch.back(), &next, &chainStop)) {
                    chainEnds = true;
                    break;
                }
                batch.push_back(next);
                covered += clusterBytes;
            }
            std::size_t at = 0;
            bool fellBack = false;
            while (at < batch.size() && !fellBack) {
                // A batch of 10, 11, 12, 20 is read as two runs, 10 to 12 and then 20 alone.
                std::size_t end = at + 1;
                while (end < batch.size() && batch[end] == batch[end - 1] + 1) ++end;
                // Only clusters that lie whole inside the target; one cut off
                // by its end is left to the cluster read, which tells so.
                std::size_t whole = at;
                while (whole < end &&
                       v.ClusterSector(batch[whole]) + v.sectorsPerCluster <= volume_.TargetSectors()) {
                    ++whole;
                }
                if (whole > at) {
                    // The last cluster is usually only partly used, so the run is cut at the
                    // file's size.
                    const std::uint64_t bytes =
                        std::min<std::uint64_t>((whole - at) * clusterBytes, record.size - done);
                    const std::uint64_t before = done;
                    std::uint64_t failedAt = UINT64_MAX;
                    const int result = StreamTargetRun(
                        *reader, reader->sectorSize, volume_.DeviceSectorOf(v.ClusterSector(batch[at])), bytes,
                        clusterBytes, sink, sinkContext, progress, progressContext, record.size, &done, &failedAt);
                    // failedAt still at its start value means that no read failed, so the stop
                    // came from elsewhere and its result goes to the caller as it is.
                    if (failedAt == UINT64_MAX && (result != kErrorSuccess || done < before + bytes)) return result;
                    if (done >= record.size) return kErrorSuccess;
                    // Moves on by the clusters delivered: if done grew by 12288 bytes with
                    // clusters of 4096, at advances by 3 and points to the cluster that failed.
                    at += static_cast<std::size_t>((done - before) / clusterBytes);
                    if (failedAt != UINT64_MAX) {
                        fellBack = true;
                        continue;
                    }
                }
                if (whole < end) {
                    at = whole;
                    fellBack = true;
                    continue;
                }
                at = end;
            }
            if (fellBack) {
                // The links walked past the cluster read next are walked again.
                if (!visited.empty()) {
                    // The single cluster loop asks for these links again. Left marked, the very
                    // next cluster would look like a loop and end the copy.
                    for (std::size_t i = at; i < batch.size(); ++i) visited[batch[i]] = false;
                }
                // Leaves the batch loop with done and cluster in step, which the loop below relies
                // on.
                cluster = batch[at];
                break;
            }
            if (chainEnds) {
                NoteCopyStop(chainStop);
                return kErrorReadFault;
            }
            std::uint32_t next = 0;
            CopyStop stop = CopyStop::kNone;
            if (!following(batch.back(), &next, &stop)) {
                NoteCopyStop(stop);
                return kErrorReadFault;
            }
            cluster = next;
        }
    }

    std::vector<unsigned char> buffer;
    while (done < record.size) {
        std::uint32_t bytes = 0;
        const int readError = volume_.ReadCluster(cluster, &buffer, &bytes);
        // Bytes that arrived are delivered before the read error is looked at, so the readable
        // part of a damaged cluster is not lost.
        const std::uint64_t take = std::min<std::uint64_t>(bytes, record.size - done);
        if (take > 0) {
            int error = kErrorSuccess;
            if (!sink(sinkContext, buffer.data(), static_cast<std::size_t>(take), &error)) return error;
            done += take;
        }
        if (readError != kErrorSuccess || bytes == 0) {
            // A cluster reaching past the target's end is reported as cut off, any other failure
            // as unreadable.
            NoteCopyStop(v.ClusterSector(cluster) + v.sectorsPerCluster > volume_.TargetSectors()
                             ? CopyStop::kPastTargetEnd
                             : CopyStop::kUnreadable);
            return kErrorReadFault;
        }
        if (progress != nullptr) {
            // Called before the test for the end, so the last report has done equal to the full
            // size. A nonzero answer stops the copy and becomes the result.
            const int answer = progress(progressContext, done, record.size);
            if (answer != 0) return answer;
        }
        if (done >= record.size) break;
        std::uint32_t next = 0;
        CopyStop stop = CopyStop::kNone;
        if (!following(cluster, &next, &stop)) {
            NoteCopyStop(stop);
            return kErrorReadFault;
        }
        cluster = next;
    }
    return kErrorSuccess;
}

// Leaves the walk over the folder tree to RecoverFoundTree and supplies how children are listed
// and how one file is copied. The folder's level is looked up because children are filed under
// level and cluster together.
int CFastFatRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath, int /*rootDepth*/) {
    return RecoverFoundTree(
        record, destinationPath, 0,
        [this](const ScanLogRecord& folder, int, std::vector<ScanLogRecord>& children) {
            (void)ListChildren(&folder, FolderLevel(folder.entryId), children);
        },
        [this](const ScanLogRecord& file, const std::string& path) { return CopyOut(file, path); }, copyProgress_,
        userData_);
}

// Builds one bit per cluster, set when the cluster is in use, for NextUnallocatedExtent. With no
// open volume, or a target that ends before the data area, the map stays empty and 0 is still
// returned.
int CFastFatRecovery::BuildAllocationMap() {
    allocationMap_.clear();
    allocationMapBits_ = 0;
    if (!volume_.IsOpen()) return 0;
    const FatVolume& v = volume_.Volume();
    // Every cluster, and a partial one at the end that holds free sectors too;
    // no further than the target reaches.
    const std::uint64_t end = std::min(v.totalSectors, volume_.TargetSectors());
    if (end <= v.dataStart) return 0;
    const std::uint64_t span = end - v.dataStart;
    // Rounded up for a partial last cluster: 1003 sectors at 8 per cluster give 125 + 1 = 126
    // bits, held in 16 bytes.
    allocationMapBits_ = span / v.sectorsPerCluster + (span % v.sectorsPerCluster != 0 ? 1 : 0);
    allocationMap_.assign(static_cast<std::size_t>((allocationMapBits_ + 7) / 8), 0);
    auto mark = [&](std::uint64_t cluster) {
        const std::uint64_t bit = cluster - 2;
        // For clusters 0 and 1 the subtraction above wraps, so the lower bound is tested as well;
        // numbers beyond the map are dropped.
        if (cluster >= 2 && bit < allocationMapBits_) {
            allocationMap_[bit / 8] = static_cast<unsigned char>(allocationMap_[bit / 8] | (1U << (bit % 8)));
        }
    };
    for (std::uint32_t cluster = 2; cluster <= v.maxCluster; ++cluster) {
        const std::uint32_t value = volume_.ReadFatEntry(cluster);
        if (value == 0) continue;
        mark(cluster);
        // The cluster a link points to is marked too, even if its own entry is 0. An entry 5
        // holding 9 sets bits 3 and 7.
        if (!volume_.IsEndMark(value) && value >= 2) mark(value);
    }
    return 0;
}

// Finds the next free run at or after *position, in sectors from the volume start. With data from
// sector 100, 8 sectors per cluster and only bits 2 and 3 free, position 0 gives position 116 and
// length 16. The end is told by length 0 with *position at the target's end, since the return
// value is 1 either way.
int CFastFatRecovery::NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) {
    *length = 0;
    const std::uint64_t end = volume_.IsOpen() ? volume_.TargetSectors() : 0;
    if (*position >= end || allocationMapBits_ == 0) {
        *position = end;
        return 1;
    }
    const FatVolume& v = volume_.Volume();
    // A position before the data area counts as its first cluster, so the boot sectors and the FAT
    // are never given out as free space.
    const std::uint64_t relative = *position > v.dataStart ? *position - v.dataStart : 0;
    auto isFree = [&](std::uint64_t bit) { return (allocationMap_[bit / 8] & (1U << (bit % 8))) == 0; };
    std::uint64_t bit = relative / v.sectorsPerCluster;
    while (bit < allocationMapBits_ && !isFree(bit)) ++bit;
    if (bit >= allocationMapBits_) {
        *position = end;  // no free run left
        return 1;
    }
    std::uint64_t last = bit;
    while (last < allocationMapBits_ && isFree(last)) ++last;
    // Inside a free cluster the run starts at the position itself.
    const std::uint64_t start = std::max(v.dataStart + bit * v.sectorsPerCluster, std::max(*position, v.dataStart));
    // The last cluster may be partial, so the run is cut at the target's end.
    const std::uint64_t runEnd = std::min(v.dataStart + last * v.sectorsPerCluster, end);
    *position = std::min(start, end);
    *length = runEnd > *position ? runEnd - *position : 0;
    // An empty run is turned into the end signal, so a caller that advances by the length does not
    // stay in place.
    if (*length == 0) *position = end;
    return 1;
}

}  // namespace sl
