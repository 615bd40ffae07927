/*
 * Finds deleted files on an NTFS volume through its MFT and logs them with the folder path that
 * leads to them. Opening decodes the boot sector into the geometry that later reads depend on.
 * Scan then works in two passes over one routine: ScanMft offers file records and queues the
 * folders they name, and ScanFolders turns that queue into folder entries, so the passes cannot be
 * swapped. StreamData goes back to a logged record to copy its content. BuildAllocationMap has to
 * run before NextUnallocatedExtent has any bits to look at.
 */
#include "ntfs/CFastNtfsRecovery.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "ntfs/MftRecord.h"
#include "ntfs/NtfsFileData.h"
#include "ntfs/NtfsLayout.h"
#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/PreviewFiles.h"

namespace sl {

namespace {

// Records read from the MFT at a time.
constexpr std::size_t kRecordsPerChunk = 1024;
// Folder chains deeper than this come from a damaged MFT.
constexpr int kMaxFolderDepth = 4096;

// A total of zero counts as finished, which also avoids the division. Clamping done to total keeps
// the result within 0 to 100, rounded down: 1536 of 4096 gives 37.
int Percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

int AsError(int status) { return NtfsStatusAsError(status); }

}  // namespace

CFastNtfsRecovery::CFastNtfsRecovery(std::shared_ptr<ScanSession> session)
    : QuickEngine(std::move(session)), window_(kMftWindowBytes) { signature_.reader = &target_.reader; }

namespace {

// Byte offset in the boot sector of the cluster number where $MFTMirr starts.
constexpr std::size_t kBootMftMirrorCluster = 0x38;  // u64

// Whether the $MFT's first run, the one that holds record 0, lies on the volume.
bool MftRunsFit(const NtfsVolume& volume) {
    // An empty list means that no runs were obtained, which sends FinishOpen to the mirror.
    if (volume.mftRuns.empty()) return false;
    RunCursor cursor(volume.partitionStart, static_cast<std::uint32_t>(volume.sectorsPerCluster));
    const RunExtent first = cursor.Next(volume.mftRuns.front());
    // The limits are compared by subtraction so that huge values from a damaged record cannot wrap
    // around. With a volume at sector 2048 of 1000 sectors, a run at 2948 of 200 sectors has
    // offset 900 and only 100 sectors left, so it is refused.
    return first.valid && !first.sparse && first.size > 0 && first.pos >= volume.partitionStart &&
           first.pos - volume.partitionStart < volume.sectorCount &&
           first.size <= volume.sectorCount - (first.pos - volume.partitionStart);
}

}  // namespace

// Turns the boot sector into geometry_ and finds the runs of the MFT. geometryValid_ is cleared
// first, so after a failed open Scan reads no records and StreamData answers kErrorInvalidHandle.
int CFastNtfsRecovery::FinishOpen() {
    geometryValid_ = false;
    const ByteView boot(target_.boot.data(), target_.boot.size());
    NtfsVolume volume;
    // The sector count goes in as 0 and is set from the target straight afterwards.
    if (!DecodeNtfsBootSector(boot, target_.startSector, 0, &volume)) return kErrorInvalidParameter;
    // An image is measured in the volume's own sectors, so that free extents
    // of a 4096-byte-sector image end where the image ends.
    volume.sectorCount = target_.isImage ? target_.reader.sectorCount * target_.reader.sectorSize /
                                               static_cast<std::uint64_t>(volume.bytesPerSector)
                                         : target_.sectorCount;
    // The geometry has to be in place before the runs are read, because that read goes through it.
    // An image of 8000 sectors of 512 bytes holding a volume with 4096-byte sectors counts 1000
    // sectors here.
    geometry_ = std::move(volume);
    geometryValid_ = true;
    // The buffer is a whole number of records long, so a full read never ends inside one: 1024
    // records of 1024 bytes make 1 MiB.
    chunk_.assign(static_cast<std::size_t>(geometry_.recordSize) * kRecordsPerChunk, 0);
    signature_.sectorSize = static_cast<std::uint32_t>(geometry_.bytesPerSector);
    (void)ReadAttributeRuns(target_.reader, geometry_, geometry_.mftStart, ntfs::kAttrData, &geometry_.mftRuns);
    if (!MftRunsFit(geometry_)) {
        // The $MFT record's own runs are damaged: its copy in $MFTMirr
        // describes the same $MFT.
        std::uint64_t mirrorOffset = 0, mirrorStart = 0;
        // Kept apart from geometry_.mftRuns, so a failed mirror read leaves the runs already found
        // as they were.
        RunList mirrored;
        // The boot sector gives a cluster number, which becomes a sector offset and then an
        // absolute sector, with overflow checked because the value comes from disk. Cluster 2 at 8
        // sectors per cluster on a volume at 2048 gives offset 16 and sector 2064.
        if (!__builtin_mul_overflow(boot.U64(kBootMftMirrorCluster),
                                    static_cast<std::uint64_t>(geometry_.sectorsPerCluster), &mirrorOffset) &&
            CheckedAdd(geometry_.partitionStart, mirrorOffset, &mirrorStart) &&
            mirrorOffset < geometry_.sectorCount &&
            ReadAttributeRuns(target_.reader, geometry_, mirrorStart, ntfs::kAttrData, &mirrored) == kErrorSuccess) {
            // The mirror's runs are tried on a copy and taken over only when their first run lies
            // on the volume.
            NtfsVolume candidate = geometry_;
            candidate.mftRuns = mirrored;
            if (MftRunsFit(candidate)) geometry_.mftRuns = std::move(mirrored);
        }
    }
    // Runs found nowhere are no error here: ScanMft walks whatever list is left, and an empty one
    // ends it at once.
    return kErrorSuccess;
}

int CFastNtfsRecovery::ReadVolume(std::uint64_t sector, std::int32_t count, void* buffer, std::int32_t* sectorsRead) {
    return ReadVolumeSectors(target_.reader, geometry_, sector, count, buffer, sectorsRead);
}

// Starts a new log and fills it, or merely opens an existing one when a name is given. The folder
// queue and the parent cache are emptied first, since their record numbers belong to the previous
// scan.
int CFastNtfsRecovery::Scan(const char* existingLogName) {
    folderRecords_.clear();
    folderRecordSet_.clear();
    parentCache_.clear();
    // Without a scan log nothing found could be kept: say so instead of
    // scanning into nowhere.
    const int openError = OpenScanLog(existingLogName, geometry_.partitionStart);
    // For an existing log the work ends here, with success or failure, and the volume is not
    // scanned again.
    if (existingLogName != nullptr || openError != kErrorSuccess) return openError;

    int result = geometryValid_ ? ScanMft() : kErrorSuccess;
    // The folder pass needs the complete queue of the first pass and is left out when that pass
    // failed or was stopped.
    if (result == kErrorSuccess && geometryValid_) result = ScanFolders();
    // Flushed after a stopped or failed scan too, so the entries found up to then reach the log.
    const int flushError = store_->Flush();
    if (result == kErrorSuccess) (void)progress_.Report(100, 0);
    // An error or stop of the scan outranks a flush error.
    return result != kErrorSuccess ? result : flushError;
}

// Reads the MFT run by run in chunks and hands over the whole records of each piece. Ends with the
// first read error or with the callback's nonzero answer as its result.
int CFastNtfsRecovery::ScanMft() {
    const auto spc = static_cast<std::uint32_t>(geometry_.sectorsPerCluster);
    const auto bytesPerSector = static_cast<std::uint32_t>(geometry_.bytesPerSector);
    const auto sectorsPerRecord = static_cast<std::uint32_t>(geometry_.sectorsPerRecord);
    const auto recordBytes = static_cast<std::size_t>(geometry_.recordSize);
    // With records of 1024 bytes and sectors of 512 this is 2048 sectors.
    const auto chunkSectors = static_cast<std::uint64_t>(chunk_.size() / bytesPerSector);

    // The total includes holes and invalid runs, because done is advanced over them as well;
    // otherwise the percentage would not match. The sum saturates, as run lengths from a damaged
    // record can be huge.
    std::uint64_t total = 0;
    {
        RunCursor cursor(geometry_.partitionStart, spc);
        for (const DataRun& run : geometry_.mftRuns) {
            total = SaturatingAdd(total, cursor.Next(run).size);
        }
    }
    progress_.Start();
    std::uint64_t done = 0;

    // NTFS run offsets count from the run before, so the second walk starts with a new cursor
    // rather than going on with the one used for the total.
    RunCursor cursor(geometry_.partitionStart, spc);
    for (const DataRun& run : geometry_.mftRuns) {
        // Next is called before the run is judged, so the cursor also passes over runs that are
        // skipped.
        const RunExtent extent = cursor.Next(run);
        // A hole or a run placed outside the volume holds no records.
        if (extent.sparse || !extent.valid) {
            done += extent.size;
            continue;
        }
        std::uint64_t readInRun = 0;
        while (readInRun < extent.size) {
            // The last piece of a run is shorter: a run of 5000 sectors is read as 2048, 2048 and
            // 904.
            const auto pieceSectors = static_cast<std::int32_t>(std::min(chunkSectors, extent.size - readInRun));
            std::int32_t got = 0;
            const std::uint64_t pieceStart = extent.pos + readInRun;
            const int error = ReadVolume(pieceStart, pieceSectors, chunk_.data(), &got);
            if (error != kErrorSuccess) return error;
            // Counted from the sectors really read, so stale buffer bytes after a short read are
            // not taken for records. 904 sectors at 2 per record give 452 records.
            const std::uint32_t records = static_cast<std::uint32_t>(got) / sectorsPerRecord;
            for (std::uint32_t i = 0; i < records; ++i) {
                // The position number stays 0 because the first pass goes by the number stored in
                // the record. The fix-up changes the bytes inside chunk_, which the next read
                // overwrites.
                ProcessRecord(std::span<unsigned char>(chunk_.data() + i * recordBytes, recordBytes), recordBytes,
                              pieceStart + static_cast<std::uint64_t>(i) * sectorsPerRecord, 0, 1);
            }
            // Moves on by the sectors asked for, not by those read, so a short read cannot keep
            // the loop on the same spot.
            readInRun += static_cast<std::uint64_t>(pieceSectors);
            done += static_cast<std::uint64_t>(pieceSectors);

            const int answer = progress_.Report(Percent(done, total), progress_.Estimate(done, total));
            if (answer != 0) return answer;
        }
    }
    return kErrorSuccess;
}

// Writes an entry for the queued folders. ProcessRecord may append further parents to
// folderRecords_ during the loop, which is why it runs by index: a push_back can invalidate
// iterators.
int CFastNtfsRecovery::ScanFolders() {
    const auto sectors = static_cast<std::int32_t>(kMftWindowBytes / static_cast<std::size_t>(geometry_.bytesPerSector));
    // The list may grow while it is worked through; every folder is taken.
    for (std::size_t i = 0; i < folderRecords_.size(); ++i) {
        const std::uint32_t number = folderRecords_[i];
        const std::uint64_t sector = RecordToSector(geometry_, number);
        std::int32_t got = 0;
        // A record that cannot be read counts as one without a signature.
        if (ReadVolume(sector, sectors, window_.data(), &got) != kErrorSuccess) {
            // Zeros have neither a signature nor the directory flag, so ProcessRecord writes a
            // lost folder for this number.
            std::fill(window_.begin(), window_.end(), 0);
        }
        ProcessRecord(window_, kMftWindowBytes, sector, number, 2);
    }
    return kErrorSuccess;
}

void CFastNtfsRecovery::AddLostFolder(std::uint32_t number) {
    ScanLogRecord entry;
    entry.rootLabel = target_.rootLabel;
    entry.engineKind = kEngineFastNtfs;
    entry.isFolder = 1;
    entry.headerValid = 1;
    entry.entryId = number;
    entry.clusterBytes = -1;
    entry.SetName("LostFolder" + std::to_string(number));
    store_->AddRecord(entry);
    store_->AddChild(MakeFolderKey(0, ntfs::kRecordRoot), entry.recordNumber, entry.entryId, entry.name.data());
}

// Judges one record and logs it. Pass 1 takes files that are no longer in use; pass 2 takes
// records looked up as folders, whether deleted or not, and puts a lost folder in place of one
// that no longer is a folder. The record's bytes are changed in place.
void CFastNtfsRecovery::ProcessRecord(std::span<unsigned char> record, std::size_t recordBytes,
                                      std::uint64_t recordSector, std::uint32_t positionNumber, int pass) {
    const ByteView view(record.data(), recordBytes);
    const std::uint16_t flags = view.U16(ntfs::kRecordFlags);
    bool lostCandidate = false;
    if (pass == 1) {
        // Zero flags mean neither in use nor a directory. They can be read before the fix-up,
        // which only replaces the last two bytes of each sector.
        if (flags != 0) return;
    } else {
        lostCandidate = (flags & ntfs::kRecordIsDirectory) == 0;
    }
    if (!HasFileSignature(view)) {
        if (pass == 2 && lostCandidate) AddLostFolder(positionNumber);
        return;
    }
    // The fix-up puts back the real last two bytes of each sector and must come before the
    // attributes are walked. The view looks at the same memory and so sees the repaired bytes.
    ApplyFixup(record.first(recordBytes), static_cast<std::size_t>(geometry_.recordSize));
    const std::uint32_t ownNumber = view.U32(ntfs::kRecordNumber);

    ScanLogRecord entry;
    bool lostWritten = false;
    FolderKey parentKey = 0;
    const bool made = MakeFoundRecord(view, recordSector, [&](const FileNameInfo* info) {
        if (pass == 2 && lostCandidate) {
            // The record a folder had now holds a file: its children
            // hang under a stand-in named after the folder's number.
            AddLostFolder(positionNumber);
            lostWritten = true;
            return NameStep::kStop;
        }
        // System records get no entry under their own name, nor does a record without a usable
        // name. In pass 2 that leaves made false, and a lost folder is written below.
        if (ownNumber <= ntfs::kLastSystemRecord || info == nullptr) return NameStep::kSkip;
        entry.rootLabel = target_.rootLabel;
        entry.engineKind = kEngineFastNtfs;
        entry.isFolder = pass == 2 ? 1 : 0;
        entry.headerValid = 1;
        // A folder's children are keyed by the number it was looked up by.
        entry.entryId = pass == 2 ? positionNumber : ownNumber;
        entry.clusterBytes = geometry_.ClusterBytes();
        entry.partitionStartSector = geometry_.partitionStart;
        // Folders are queued only here, once a name is accepted, so rejected records bring none
        // into the log. A file directly in the root gets level 0, one in a first-level folder
        // level 1.
        const std::uint32_t level = RegisterParentChain(info->parent);
        parentKey = MakeFolderKey(level, info->parent);
        return NameStep::kMake;
    }, &entry);
    if (lostWritten) return;
    if (!made) {
        // Every folder on a found file's path gets an entry, or the file
        // could not be reached from the root.
        if (pass == 2) AddLostFolder(positionNumber);
        return;
    }
    // Only files are checked against their extension; folders keep the 1 set above.
    if (pass == 1) entry.headerValid = ContentCheck(view, recordBytes, recordSector, entry.Name());
    store_->AddRecord(entry);
    store_->AddChild(parentKey, entry.recordNumber, entry.entryId, pass == 2 ? entry.name.data() : nullptr);
}

// Reads a possible parent folder once and remembers the answer, failures included. The returned
// reference stays good while more parents are added, since an unordered_map does not move its
// elements.
const CFastNtfsRecovery::ParentInfo& CFastNtfsRecovery::LookUpParent(std::uint32_t number) {
    if (const auto found = parentCache_.find(number); found != parentCache_.end()) return found->second;
    ParentInfo info;
    // A buffer of its own is needed: during ScanFolders window_ still holds the record whose name
    // is being worked on.
    std::vector<unsigned char> record(kMftWindowBytes);
    if (ReadMftRecord(target_.reader, geometry_, RecordToSector(geometry_, number), record) == kErrorSuccess) {
        info.hasSignature = true;
        const ByteView view(record.data(), record.size());
        info.isDirectory = (view.U16(ntfs::kRecordFlags) & ntfs::kRecordIsDirectory) != 0;
        // The parent is taken from folders only, because the walk upwards ends at anything else.
        if (info.isDirectory) {
            info.hasParent = FirstFileNameParent(view, &info.parent);
        }
    }
    return parentCache_.emplace(number, info).first->second;
}

// Walks from a file's or folder's parent up to the root, queues folders not seen before and
// returns how many were passed. If 40 lies in 38 and 38 in the root, parent 40 queues 40 and 38
// and returns 2.
std::uint32_t CFastNtfsRecovery::RegisterParentChain(std::uint32_t parent) {
    std::uint32_t level = 0;
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t p = parent;
    for (int depth = 0; depth < kMaxFolderDepth && p != ntfs::kRecordRoot; ++depth) {
        visited.insert(p);
        // A folder already queued does not end the walk, because the level still has to be counted
        // to the top.
        if (folderRecordSet_.insert(p).second) folderRecords_.push_back(p);
        ++level;
        const ParentInfo& info = LookUpParent(p);
        // A parent that is gone or no folder becomes a lost folder later.
        if (!info.hasSignature || !info.isDirectory || !info.hasParent) break;
        // Ends loops that damaged parent references can form: 40 in 41 and 41 in 40 stops after
        // two steps.
        if (visited.count(info.parent) != 0) break;
        p = info.parent;
    }
    return level;
}

// Compares the start of the content with the file extension. The answer 0 means the content does
// not fit or a resident stream is empty; 1 means it fits or cannot be judged, so doubt never marks
// a file as bad.
std::int32_t CFastNtfsRecovery::ContentCheck(ByteView record, std::size_t limit, std::uint64_t recordSector,
                                             std::string_view name) {
    const std::string extension = AsciiLowerCopy(ExtensionOf(name));
    if (extension.empty()) return 1;
    bool found = false;
    bool resident = false;
    ByteView value;
    RunList runs;
    bool hasList = false;
    WalkAttributes(record, limit, [&](std::uint32_t type, ByteView attribute) {
        // The walk goes on after an attribute list, because $DATA may still follow in this record.
        if (type == ntfs::kAttrAttributeList) hasList = true;
        if (type != ntfs::kAttrData) return true;
        found = true;
        resident = IsResident(attribute);
        if (resident) {
            value = ResidentValue(attribute);
        } else {
            DecodeRuns(attribute, geometry_.bytesPerSector, &runs);
        }
        return false;
    });
    auto& reader = target_.reader;
    const auto sectorSize = static_cast<std::uint32_t>(geometry_.bytesPerSector);
    if (found && resident) {
        // A resident value lives inside its record, so a length of a whole record or more is
        // damage and is not judged.
        if (value.size() >= static_cast<std::size_t>(geometry_.recordSize)) return 1;
        if (value.size() == 0) return 0;
        return MatchesSignature(signature_, value.data(), value.size(), extension, reader, sectorSize, recordSector)
                   ? 1
                   : 0;
    }
    // $DATA kept in another record: reach it through the attribute list.
    if (!found && hasList &&
        ReadAttributeRuns(reader, geometry_, recordSector, ntfs::kAttrData, &runs) != kErrorSuccess) {
        return 1;
    }
    // Without runs there is nothing to look at, and a sparse first run has no sector on disk.
    if (runs.empty() || runs.front().sparse) return 1;
    const RunExtent first = RunCursor(geometry_.partitionStart, static_cast<std::uint32_t>(geometry_.sectorsPerCluster))
                                .Next(runs.front());
    if (!first.valid || first.pos == 0) return 1;
    // One sector from the start of the stream is handed to the signature test.
    std::vector<unsigned char> sector(sectorSize);
    std::int32_t got = 0;
    if (ReadVolume(first.pos, 1, sector.data(), &got) != kErrorSuccess) return 1;
    return MatchesSignature(signature_, sector.data(), sector.size(), extension, reader, sectorSize, first.pos)
               ? 1
               : 0;
}

// Reads the file's record again at its logged sector and delivers the content, first trying
// resident data and then the runs. Needs a successful open.
int CFastNtfsRecovery::StreamData(const ScanLogRecord& record, DataSink sink, void* sinkContext,
                                  PieceProgress progress, void* progressContext) {
    if (!geometryValid_) return kErrorInvalidHandle;
    std::vector<unsigned char> resident;
    int status = ReadResidentData(target_.reader, geometry_, record.locationSector, &resident);
    if (status == kErrorSuccess) {
        // The smaller of the logged size and the bytes present, so neither is overrun.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(record.size, resident.size()));
        int error = kErrorSuccess;
        if (n > 0) (void)sink(sinkContext, resident.data(), n, &error);
        return error;
    }
    // Only the status for non-resident data leads on to the runs; another status is a real
    // failure.
    if (status != kNtfsNotResident) return AsError(status);
    RunList runs;
    status = ReadAttributeRuns(target_.reader, geometry_, record.locationSector, ntfs::kAttrData, &runs);
    if (status != kErrorSuccess) return AsError(status);
    // Tested after the runs were read, so a damaged record is reported even for an empty file.
    if (record.size == 0) return kErrorSuccess;

    return StreamRunData(target_.reader, geometry_, runs, record.size, sink, sinkContext, progress, progressContext);
}

// Loads the content of $Bitmap, one bit per cluster, into bitmap_ for NextUnallocatedExtent. The
// record is read twice, once for its runs and once for the real size of the stream.
int CFastNtfsRecovery::BuildAllocationMap() {
    if (!geometryValid_) return kErrorInvalidHandle;
    const std::uint64_t sector = RecordToSector(geometry_, ntfs::kRecordBitmap);
    RunList runs;
    int status = ReadAttributeRuns(target_.reader, geometry_, sector, ntfs::kAttrData, &runs);
    if (status != kErrorSuccess) return status;
    status = ReadMftRecord(target_.reader, geometry_, sector, window_);
    if (status != kErrorSuccess) return status;
    bool sized = false;
    std::uint64_t realSize = 0;
    WalkAttributes(ByteView(window_.data(), window_.size()), kMftWindowBytes,
                   [&](std::uint32_t type, ByteView attribute) {
                       if (type != ntfs::kAttrData) return true;
                       // A resident $DATA leaves sized false, and the method ends with
                       // kNtfsNotFound.
                       if (!IsResident(attribute)) {
                           realSize = attribute.U64(ntfs::kAttrRealSize);
                           sized = true;
                       }
                       return false;
                   });
    if (!sized) return kNtfsNotFound;

    const auto spc = static_cast<std::uint32_t>(geometry_.sectorsPerCluster);
    const auto bytesPerSector = static_cast<std::uint64_t>(geometry_.bytesPerSector);
    const std::vector<RunExtent> extents = ResolveRuns(runs, geometry_.partitionStart, spc);
    std::uint64_t totalSectors = 0;
    // The cap keeps the later multiplication by the sector size within 64 bits.
    for (const RunExtent& e : extents) totalSectors = std::min<std::uint64_t>(totalSectors + e.size, UINT32_MAX);
    // A bitmap needs no more bytes than the volume has clusters over 8.
    const std::uint64_t clusters = geometry_.sectorCount / spc + 1;
    // Rounded up to whole sectors because the reads are whole sectors. For 204800 sectors at 8 per
    // cluster, 25601 clusters need 3200 bytes, which become 7 sectors or 3584 bytes.
    const std::uint64_t limit = (clusters / 8 + bytesPerSector) / bytesPerSector * bytesPerSector;
    const std::uint64_t bytes = std::min(totalSectors * bytesPerSector, limit);
    // Parts that are sparse, invalid or unreadable stay zero, and zero bits are later taken as
    // free clusters.
    bitmap_.assign(static_cast<std::size_t>(bytes), 0);
    // Not larger than the buffer, so bit lookups below this length stay inside bitmap_.
    bitmapLength_ = std::min(realSize, bytes);

    std::uint64_t at = 0;
    for (const RunExtent& extent : extents) {
        if (at >= bytes) break;
        const std::uint64_t runBytes = std::min(extent.size * bytesPerSector, bytes - at);
        if (extent.valid && !extent.sparse) {
            const auto sectors = static_cast<std::int32_t>(runBytes / bytesPerSector);
            std::int32_t got = 0;
            (void)ReadVolume(extent.pos, sectors, bitmap_.data() + at, &got);
        }
        // Advances over skipped runs too, so the bits of later runs keep their place.
        at += runBytes;
    }
    return kErrorSuccess;
}

// Finds the next free extent at or after *position, in sectors from the start of the volume. The
// return value is 1 on every path; a length of 0 with *position at the end means there is no more.
// Without a loaded bitmap this is the answer at once.
int CFastNtfsRecovery::NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) {
    *length = 0;
    const std::uint64_t end = geometry_.sectorCount;
    if (!geometryValid_ || *position >= end) {
        *position = end;
        return 1;
    }
    const auto spc = static_cast<std::uint64_t>(geometry_.sectorsPerCluster);
    std::uint64_t bit = *position / spc;
    // The lowest bit comes first: cluster 10 is bit 2 of byte 1.
    auto isSet = [&](std::uint64_t b) { return (bitmap_[b / 8] >> (b % 8)) & 1; };
    const std::uint64_t bits = bitmapLength_ * 8;
    // Beyond what the bitmap tells nothing is known to be free; moving to
    // the end lets a caller that continues from position + length finish.
    if (bit >= bits) {
        *position = end;
        return 1;
    }
    std::uint64_t skipped = 0;
    while (bit < bits && isSet(bit)) {
        // Full bytes are passed eight clusters at a time, which matters on large used areas.
        if (bit % 8 == 0 && bit + 8 <= bits && bitmap_[bit / 8] == 0xFF) {
            bit += 8;
            skipped += 8;
        } else {
            ++bit;
            ++skipped;
        }
    }
    if (bit >= bits) {
        *position = end;
        return 1;
    }
    *position += skipped * spc;
    // Example with 8 sectors per cluster, starting at 0 with bytes FF 03 00: 8 and 2 used clusters
    // move the position to 80, then 6 and 8 free ones give a length of 112.
    std::uint64_t clear = 0;
    while (bit < bits && !isSet(bit)) {
        if (bit % 8 == 0 && bit + 8 <= bits && bitmap_[bit / 8] == 0x00) {
            bit += 8;
            clear += 8;
        } else {
            ++bit;
            ++clear;
        }
    }
    // The bitmap can hold more bits than the volume has clusters, so a free stretch may begin past
    // the end.
    if (*position >= end) {
        *position = end;
        return 1;
    }
    *length = std::min(clear * spc, end - *position);
    return 1;
}

}  // namespace sl
