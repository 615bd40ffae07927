/*
 * Finds deleted files on an exFAT volume by walking its folders from the root, and later copies
 * out their contents. FinishOpen must have opened the volume first. Scan records files as
 * ReadFolder meets them but keeps folders in folders_, writing only those that lead to a found
 * file. StreamData returns to the directory entry on disk for what the record does not hold, then
 * reads the clusters. BuildAllocationMap and NextUnallocatedExtent offer the volume's free
 * stretches from the allocation bitmap.
 */
#include "exfat/CFastExfatRecovery.h"

#include <algorithm>

#include "exfat/ExfatLayout.h"
#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/SavedScanRegistry.h"

namespace sl {

namespace {

using namespace exfat;
// A folder holds at most 2^28 bytes of entries; far fewer in practice, and a
// deleted folder's guessed clusters stop here too.
constexpr std::uint64_t kMaxFolderBytes = 64ULL << 20;
// Larger clusters are read one at a time: a block holds whole clusters.
constexpr std::uint64_t kRunClusterBytesMax = 1U << 20;

std::string LowerExtension(std::string_view name) { return AsciiLowerCopy(ExtensionOf(name)); }

}  // namespace

CFastExfatRecovery::CFastExfatRecovery(std::shared_ptr<ScanSession> session) : QuickEngine(std::move(session)) {}

int CFastExfatRecovery::FinishOpen() {
    BoundReaderToPartition();
    const int error =
        volume_.Open(&target_.reader, target_.startSector, ByteView(target_.boot.data(), target_.boot.size()));
    if (error != kErrorSuccess) return error;
    // Without a bitmap every cluster counts as free: deleted data is still read.
    (void)volume_.LoadBitmap();
    // The signature context points at the reader inside target_ and takes its start sector from
    // the volume, so it is filled only once the open has succeeded.
    signatures_.reader = &target_.reader;
    signatures_.sectorSize = target_.reader.sectorSize;
    signatures_.startSector = volume_.PartitionStart();
    return kErrorSuccess;
}

int CFastExfatRecovery::Scan(const char* existingLogName) {
    queue_.clear();
    foldersRead_.clear();
    folders_.clear();
    neededFolders_.clear();
    neededSet_.clear();
    (void)OpenScanLog(existingLogName, volume_.PartitionStart());
    // With an existing log named, the volume is not walked: the call ends once the log has been
    // opened.
    if (existingLogName != nullptr) return 0;

    // The root has no directory entry of its own, so its length is unknown and passed as 0. If the
    // volume is not open the queue stays empty and the walk has nothing to read.
    if (volume_.IsOpen()) queue_.push_back({volume_.Volume().rootCluster, 0, false, false, 0});
    const int answer = WalkFolders(
        queue_, foldersRead_, [](const PendingFolder& folder) { return folder.cluster; },
        [this](const PendingFolder& folder) { ReadFolder(folder); });
    // A walk that ends early returns before any folder record is written.
    if (answer != 0) return answer;

    // Folders are written last, once it is known which of them hold found files.
    for (const std::uint32_t cluster : neededFolders_) {
        const auto it = folders_.find(cluster);
        if (it == folders_.end()) continue;
        ScanLogRecord record = it->second.record;
        store_->AddRecord(record);
        // level - 1 is the parent's level, so this key equals the one AddFile builds for files
        // lying directly in that parent.
        store_->AddChild(MakeFolderKey(it->second.level - 1, it->second.parent), record.recordNumber, record.entryId,
                         record.name.data());
    }
    return progress_.Report(100, 0);
}

// Joins the folder's clusters into one buffer so that an entry set crossing a cluster border can
// be parsed whole. Subfolders are queued whether in use or deleted; files are recorded only when
// they or a folder above them are deleted.
void CFastExfatRecovery::ReadFolder(const PendingFolder& folder) {
    const ExfatVolume& v = volume_.Volume();
    std::vector<std::uint32_t> clusters;
    const std::uint64_t length = std::min(folder.length, kMaxFolderBytes);
    (void)ChainClusters(volume_, folder.cluster, length, folder.noFatChain, &clusters);
    const std::size_t maxClusters = static_cast<std::size_t>(std::max<std::uint64_t>(1, kMaxFolderBytes / v.ClusterBytes()));
    // The root's length of 0 gives no useful bound, so the number of clusters is cut as well: with
    // 32 KiB clusters at most 2048 remain.
    if (clusters.size() > maxClusters) clusters.resize(maxClusters);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> buffer;
    std::size_t readClusters = 0;
    for (const std::uint32_t cluster : clusters) {
        // Reading stops at the first bad cluster instead of skipping it, because positions in the
        // joined buffer are mapped back through the cluster list and a hole would shift all that
        // follow.
        if (!volume_.ReadCluster(cluster, &buffer)) break;
        bytes.insert(bytes.end(), buffer.begin(), buffer.end());
        ++readClusters;
    }
    const std::uint64_t clusterBytes = v.ClusterBytes();
    for (const ExfatEntrySet& set : ParseExfatEntrySets(ByteView(bytes.data(), bytes.size()))) {
        if (set.isFolder) {
            // Leaves out folders without a valid first cluster, the root, and folders already
            // known or read, so damaged entries that point back up the tree cannot start a loop.
            if (!v.IsDataCluster(set.firstCluster) || set.firstCluster == v.rootCluster ||
                folders_.count(set.firstCluster) != 0 || foldersRead_.count(set.firstCluster) != 0) {
                continue;
            }
            // Deletion is passed down: what lies below a deleted folder counts as deleted even if
            // its own entry is still marked in use.
            const bool deleted = folder.deleted || !set.inUse;
            KnownFolder known;
            FillRecord(set, &known.record);
            known.record.isFolder = 1;
            known.record.folderDeleted = deleted ? 1 : 0;
            known.record.headerValid = 1;
            known.record.size = 0;
            known.parent = folder.cluster;
            known.level = folder.level + 1;
            // The first cluster identifies a folder throughout; MarkNeeded follows the parent
            // clusters stored here.
            folders_[set.firstCluster] = known;
            queue_.push_back({set.firstCluster, set.dataLength, set.noFatChain, deleted, folder.level + 1});
        } else if (!set.inUse || folder.deleted) {
            // Maps the stream entry back to its place on disk. With 32768-byte clusters, offset
            // 40000 is in the second cluster of the list, 7232 bytes in.
            const std::size_t index = set.streamOffset / clusterBytes;
            if (index >= readClusters) continue;
            const std::uint64_t offset = v.ClusterOffset(clusters[index]) + set.streamOffset % clusterBytes;
            AddFile(set, folder, volume_.AbsoluteSector(offset));
        }
    }
}

void CFastExfatRecovery::FillRecord(const ExfatEntrySet& set, ScanLogRecord* record) const {
    const ExfatVolume& v = volume_.Volume();
    record->rootLabel = target_.rootLabel;
    record->engineKind = kEngineFastExfat;
    record->clusterBytes = static_cast<std::int32_t>(std::min<std::uint64_t>(v.ClusterBytes(), INT32_MAX));
    record->creationTime = set.creationTime;
    record->accessTime = set.accessTime;
    record->writeTime = set.modifyTime;
    // The first cluster doubles as the record's identity: StreamOfRecord matches on it and
    // StreamData starts reading there.
    record->entryId = set.firstCluster;
    // Where cluster 2 begins, in the target's sectors.
    record->dataStartSector = (static_cast<std::uint64_t>(v.heapOffset) << v.sectorShift) / target_.reader.sectorSize;
    record->SetName(set.name);
}

void CFastExfatRecovery::AddFile(const ExfatEntrySet& set, const PendingFolder& folder, std::uint64_t streamSector) {
    ScanLogRecord record;
    FillRecord(set, &record);
    record.isFolder = 0;
    record.folderDeleted = 0;
    record.size = set.dataLength;
    // The sector of the stream entry is kept so that StreamData can find the entry again; the
    // record has no field set here for the chain flag.
    record.locationSector = streamSector;
    record.partitionStartSector = volume_.PartitionStart();
    record.headerValid = HeaderValid(set.name, set.firstCluster);
    store_->AddRecord(record);
    store_->AddChild(MakeFolderKey(folder.level, folder.cluster), record.recordNumber, record.entryId, nullptr);
    MarkNeeded(folder.cluster);
}

// Climbs from a folder that holds a found file and adds each folder on the way. For a file in C
// below B below A it adds C, B and A; a later file in B then stops at once. The root is not in
// folders_ and ends the climb, and the step limit bounds it if parents form a ring.
void CFastExfatRecovery::MarkNeeded(std::uint32_t folder) {
    std::uint32_t at = folder;
    // Each folder's ancestors were added with it; the walk stops at the root.
    for (std::size_t steps = 0; steps <= folders_.size(); ++steps) {
        const auto it = folders_.find(at);
        if (it == folders_.end() || !neededSet_.insert(at).second) return;
        neededFolders_.push_back(at);
        at = it->second.parent;
    }
}

// Returns 0 only when the first sector was read and does not fit the extension. A name without a
// dot, a first cluster outside the data area and a failed read all give 1, since they prove
// nothing against the file.
std::int32_t CFastExfatRecovery::HeaderValid(const std::string& name, std::uint32_t cluster) {
    if (name.find('.') == std::string::npos || !volume_.Volume().IsDataCluster(cluster)) return 1;
    const std::uint32_t sectorSize = target_.reader.sectorSize;
    std::vector<unsigned char> sector(sectorSize);
    std::size_t got = 0;
    const std::uint64_t offset = volume_.Volume().ClusterOffset(cluster);
    if (volume_.ReadBytes(offset, sector.data(), sector.size(), &got) != kErrorSuccess || got != sector.size()) return 1;
    return MatchesSignature(signatures_, sector.data(), sector.size(), LowerExtension(name), target_.reader, sectorSize,
                            volume_.AbsoluteSector(offset))
               ? 1
               : 0;
}

// Searches the one sector noted at the scan for a stream entry with the record's first cluster and
// length. False means the entry was overwritten or cannot be read, and the outputs are then
// unchanged.
bool CFastExfatRecovery::StreamOfRecord(const ScanLogRecord& record, bool* noFatChain, bool* deleted) {
    const std::uint32_t sectorSize = target_.reader.sectorSize;
    if (record.locationSector < volume_.PartitionStart()) return false;
    std::vector<unsigned char> sector(sectorSize);
    std::size_t got = 0;
    // Record sectors count from the start of the target, volume offsets from the partition: with
    // 512-byte sectors, a start of 2048 and a location of 6144, the offset is 4096 * 512 =
    // 2097152. The check above keeps the subtraction from wrapping.
    const std::uint64_t offset = (record.locationSector - volume_.PartitionStart()) * sectorSize;
    if (volume_.ReadBytes(offset, sector.data(), sector.size(), &got) != kErrorSuccess) return false;
    const ByteView bytes(sector.data(), got);
    for (std::size_t at = 0; at + kEntryBytes <= got; at += kEntryBytes) {
        // Deleting an entry clears its in-use bit, so the bit is set before comparing and both
        // states match.
        if ((bytes.U8(at) | kInUse) != kTypeStream) continue;
        if (bytes.U32(at + kFirstClusterOffset) != record.entryId || bytes.U64(at + kDataLengthOffset) != record.size) continue;
        *noFatChain = (bytes.U8(at + kStreamFlagsOffset) & kFlagNoFatChain) != 0;
        *deleted = (bytes.U8(at) & kInUse) == 0;
        return true;
    }
    return false;
}

int CFastExfatRecovery::StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                                   FoundPieceProgress progress, void* progressContext) {
    if (!volume_.IsOpen()) return kErrorReadFault;
    // An empty file succeeds without a look at its entry, as there is nothing to copy.
    if (record.size == 0) return kErrorSuccess;
    bool noFatChain = false;
    bool deleted = true;
    // The entry is gone from where it was found: nothing says where the data lies.
    if (!StreamOfRecord(record, &noFatChain, &deleted)) return kErrorReadFault;
    // A deleted file whose first cluster is in use again has been overwritten.
    if (deleted && volume_.InUse(record.entryId)) return kErrorReadFault;
    std::vector<std::uint32_t> clusters;
    if (!ChainClusters(volume_, record.entryId, record.size, noFatChain, &clusters) || clusters.empty()) {
        return kErrorReadFault;
    }
    std::uint64_t done = 0;
    std::size_t at = 0;
    // Consecutive clusters lying whole inside the volume are read as one
    // run; from a cluster where a run's read fails on, one at a time, and a
    // cluster that cannot be read whole ends the copy without its bytes.
    const ExfatVolume& v = volume_.Volume();
    DiskReader* reader = volume_.Reader();
    const std::uint64_t clusterBytes = v.ClusterBytes();
    if (reader != nullptr && reader->sectorSize != 0 && clusterBytes <= kRunClusterBytesMax &&
        clusterBytes % reader->sectorSize == 0) {
        const std::uint64_t s = reader->sectorSize;
        while (at < clusters.size() && done < record.size) {
            // Finds how far the cluster numbers run on without a break: for 10, 11, 12, 20 the
            // first run is the first three.
            std::size_t end = at + 1;
            while (end < clusters.size() && clusters[end] == clusters[end - 1] + 1) ++end;
            // Only the leading clusters that lie wholly inside the volume may go into the run;
            // whole ends at the first one that does not.
            std::size_t whole = at;
            while (whole < end && v.IsDataCluster(clusters[whole]) &&
                   v.ClusterOffset(clusters[whole]) + clusterBytes <= volume_.VolumeBytes()) {
                ++whole;
            }
            const std::uint64_t offset = volume_.PartitionStart() * s + v.ClusterOffset(clusters[at]);
            if (whole == at || offset % s != 0) break;
            // The last cluster is usually only partly used: three 4096-byte clusters left for
            // 10000 bytes give 10000, not 12288.
            const std::uint64_t bytes = std::min<std::uint64_t>((whole - at) * clusterBytes, record.size - done);
            const std::uint64_t before = done;
            std::uint64_t failedAt = UINT64_MAX;
            const int result = StreamTargetRun(*reader, static_cast<std::uint32_t>(s), offset / s, bytes,
                                               clusterBytes, sink, sinkContext, progress, progressContext,
                                               record.size, &done, &failedAt);
            // With no failed read noted, an error or a short count ends the copy, and the result
            // goes back to the caller.
            if (failedAt == UINT64_MAX && (result != kErrorSuccess || done < before + bytes)) return result;
            // Moves past the clusters delivered in full, so that the loop below resumes at the
            // cluster matching done. A partly used last cluster is not counted, but done has then
            // reached the file size.
            at += static_cast<std::size_t>((done - before) / clusterBytes);
            if (failedAt != UINT64_MAX || whole < end) break;
        }
    }
    std::vector<unsigned char> buffer;
    for (; at < clusters.size(); ++at) {
        const std::uint32_t cluster = clusters[at];
        if (done >= record.size) break;
        if (!volume_.ReadCluster(cluster, &buffer)) return kErrorReadFault;
        const std::uint64_t take = std::min<std::uint64_t>(buffer.size(), record.size - done);
        int error = kErrorSuccess;
        // When the sink refuses the data, the code it stored in error becomes the result.
        if (!sink(sinkContext, buffer.data(), static_cast<std::size_t>(take), &error)) return error;
        done += take;
        if (progress != nullptr) {
            const int answer = progress(progressContext, done, record.size);
            if (answer != 0) return answer;
        }
    }
    // A chain that ends before the recorded size is a read fault, even though the bytes so far
    // have reached the sink.
    return done >= record.size ? kErrorSuccess : kErrorReadFault;
}

// Returns 0 when the map can be used and 1 when not. A cluster must be at least one sector long
// because NextUnallocatedExtent divides by the number of sectors per cluster, which would
// otherwise be 0.
int CFastExfatRecovery::BuildAllocationMap() {
    // The bitmap read at the open is the map; without one the sweep reads all.
    mapBuilt_ = volume_.IsOpen() && volume_.HasBitmap() &&
                volume_.Volume().ClusterBytes() >= target_.reader.sectorSize;
    return mapBuilt_ ? 0 : 1;
}

// Finds the next free run at or after position, in sectors from the partition start. The return
// value is 1 on each path, so the end shows only as a length of 0 with position at the volume's
// end. Position is set to the start of the run, not past it, so the caller has to add the length
// before asking again.
int CFastExfatRecovery::NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) {
    *length = 0;
    const std::uint64_t sectorSize = target_.reader.sectorSize;
    const std::uint64_t end = volume_.IsOpen() ? volume_.VolumeBytes() / sectorSize : 0;
    if (*position >= end || !mapBuilt_) {
        *position = end;
        return 1;
    }
    const ExfatVolume& v = volume_.Volume();
    const std::uint64_t heap = (static_cast<std::uint64_t>(v.heapOffset) << v.sectorShift) / sectorSize;
    const std::uint64_t perCluster = v.ClusterBytes() / sectorSize;
    // Bit 0 of the bitmap is cluster 2. A position before the cluster area begins at bit 0, so
    // sectors ahead of that area are not reported as free.
    std::uint64_t bit = *position > heap ? (*position - heap) / perCluster : 0;
    while (bit < v.clusterCount && volume_.InUse(static_cast<std::uint32_t>(bit + 2))) ++bit;
    if (bit >= v.clusterCount) {
        *position = end;
        return 1;
    }
    std::uint64_t last = bit;
    while (last < v.clusterCount && !volume_.InUse(static_cast<std::uint32_t>(last + 2))) ++last;
    // A position inside a free cluster is kept and not moved back to the cluster's start. With
    // heap 4096, 8 sectors per cluster, position 0 and bits 2 to 4 free, the run starts at 4112
    // and ends at 4136, a length of 24.
    const std::uint64_t start = std::max(heap + bit * perCluster, std::max(*position, heap));
    const std::uint64_t runEnd = std::min(heap + last * perCluster, end);
    *position = std::min(start, end);
    *length = runEnd > *position ? runEnd - *position : 0;
    // A run cut to nothing by the volume's end is turned into the end answer, so that a caller
    // cannot stall on it.
    if (*length == 0) *position = end;
    return 1;
}

}  // namespace sl
