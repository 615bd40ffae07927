/*
 * Rebuilds NTFS files from file records met anywhere on a target, even where no boot sector or MFT
 * can be found. OfferSector passes swept records to OnFileRecord, which works out the volume a
 * record belongs to, logs the file and queues its parent folders. After the sweep FinishNtfsTree
 * sends those folders through OnFileRecord again as a second pass. The calls share one State,
 * whose known MFTs and cluster guess improve as the sweep goes on. Opening comes first, then
 * StartNtfsLog, the sweep and the tree.
 */
#include "ntfs/CProfessionalNtfsRecovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/EngineTarget.h"
#include "core/FileSystemDetection.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtfsFileData.h"
#include "ntfs/NtfsLayout.h"
#include "ntfs/NtfsVolume.h"
#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/SweepState.h"
#include "signature/Signatures.h"

namespace sl {

namespace {

// A record found by the sweep is read whole when it runs past the chunk.
constexpr std::size_t kSweepRecordBytes = 8192;

// Folder chains deeper than this come from damaged or hostile records.
constexpr int kMaxFolderDepth = 4096;
// MFTs a target can plausibly hold (one per volume and earlier format);
// every record is placed against each of them, so their number is bounded.
constexpr std::size_t kMaxKnownMfts = 64;
// The largest cluster NTFS uses is 2 MiB; a larger guess comes from garbage.
constexpr std::uint64_t kMaxSectorsPerCluster = 65536;
// Holds until FinishOpen replaces it with a value based on the target's size.
constexpr std::uint32_t kInitialClusterGuess = 8;
// Non-resident attribute header: bytes allocated to the stream.
constexpr std::size_t kAttrAllocatedSize = 0x28;

// Ignores the in-use flag, so a deleted folder is still a folder.
bool IsDirectoryRecord(ByteView record) {
    return (record.U16(ntfs::kRecordFlags) & ntfs::kRecordIsDirectory) != 0;
}

// Header sizes that describe a record of recordSize bytes.
bool HasSaneHeader(ByteView record, std::size_t recordSize) {
    // Both fields come from disk, and the attribute walk relies on them. The first attribute must
    // start within the used bytes, and these within the record, as with 56, 416 and 1024.
    const std::size_t first = record.U16(ntfs::kRecordFirstAttribute);
    const std::size_t inUse = record.U32(ntfs::kRecordBytesInUse);
    return inUse <= recordSize && first <= recordSize && first <= inUse;
}

using Placement = CProfessionalNtfsRecovery::Placement;

// The sector of an MFT record through the MFT a placement names.
bool MapThrough(const Placement& placement, std::uint32_t recordNumber, std::int32_t sectorsPerRecord,
                std::uint64_t* sector) {
    // Offset of the record within the MFT, in sectors: record 100 at 2 sectors per record starts
    // at 200.
    const std::uint64_t target = static_cast<std::uint64_t>(recordNumber) * static_cast<std::uint64_t>(sectorsPerRecord);
    // Without a known MFT the record is placed as if the MFT lay in one piece from
    // contiguousStart.
    if (!placement.knownMft) {
        if (!placement.contiguousValid) return false;
        return CheckedAdd(placement.contiguousStart, target, sector);
    }
    if (!placement.mftRuns || placement.sectorsPerCluster == 0) return false;
    RunCursor cursor(placement.volumeStart, placement.sectorsPerCluster);
    // MFT sectors that belong to the runs already passed.
    std::uint64_t covered = 0;
    for (const DataRun& run : *placement.mftRuns) {
        const RunExtent extent = cursor.Next(run);
        // A run without clusters stands for an MFT that goes on contiguously.
        if (run.length == 0 && extent.valid && !extent.sparse) {
            return CheckedAdd(extent.pos, target, sector);
        }
        // The first test keeps the subtraction from wrapping. With runs of 100 and 400 sectors,
        // target 200 is not in the first; in the second it lies 100 sectors in.
        if (target >= covered && target - covered < extent.size) {
            // The run that should hold the record is a hole or off the volume, so no later run can
            // supply it.
            if (!extent.valid || extent.sparse) return false;
            return extent.At(target - covered, sector);
        }
        if (!CheckedAdd(covered, extent.size, &covered)) return false;
    }
    return false;
}

}  // namespace

// Working state of the engine, from the opened target to the sweep's findings. It lives on the
// heap behind state_, so the pointer from signature to target.reader stays valid.
struct CProfessionalNtfsRecovery::State {
    // A folder some found entry needs, with the placement that leads to its record. FinishNtfsTree
    // maps the number through that same placement.
    struct NeededFolder {
        std::uint32_t number = 0;
        Placement placement;
    };
    struct ParentInfo {
        std::uint32_t number = 0;  // the record number it was judged for
        bool usable = false;       // a folder record of that number
        bool hasParent = false;
        std::uint32_t parent = 0;
    };

    EngineTarget target;
    bool opened = false;
    // The three sizes belong together: FinishOpen derives the record size from the other two.
    std::int32_t bytesPerSector = 512;
    std::int32_t sectorsPerRecord = 2;
    std::int32_t recordSize = 1024;
    // The target as a volume: every read is kept inside it.
    NtfsVolume bounds;
    // Changes during the sweep as records reveal their cluster size. Entries and placements store
    // the value current when they were made.
    std::uint32_t clusterGuess = kInitialClusterGuess;
    // Keyed by the absolute sector of the $MFT record. The runs are shared and constant, so a
    // placement keeps its list even after the map entry is replaced.
    std::map<std::uint64_t, std::shared_ptr<const RunList>> knownMfts;
    std::vector<NeededFolder> neededFolders;
    // The numbers in neededFolders, for a quick test whether one is queued.
    std::unordered_set<std::uint32_t> neededNumbers;
    // Keyed by sector, not by number, because several MFTs on one target can use the same record
    // number.
    std::unordered_map<std::uint64_t, ParentInfo> parentCache;
    std::unique_ptr<ScanLogStore> store;
    SignatureContext signature;
    // The record being handled, fixed up in place (one buffer for the sweep).
    std::vector<unsigned char> recordCopy = std::vector<unsigned char>(kMftWindowBytes);
    // Separate from recordCopy, since OnFileRecord copies from this buffer into that one.
    std::vector<unsigned char> sweepRecord = std::vector<unsigned char>(kSweepRecordBytes);
    // While FinishNtfsTree hands a folder back: the placement it was reached by.
    const Placement* folderPlacement = nullptr;

    State() { signature.reader = &target.reader; }

    int FinishOpen(int openError);
    void RegisterMft(std::uint64_t sector, RunList runs);
    int ReadWindow(std::uint64_t sector, std::vector<unsigned char>* window);
    int DataRunsOfRecord(ByteView record, RunList* runs) const;
    void GuessFromFixedRecord(ByteView record);
    std::uint32_t AddNeededFolders(std::uint32_t parent, const Placement& placement);
    const ParentInfo& LookUpParent(std::uint32_t number, std::uint64_t sector);
    std::int32_t ContentCheck(ByteView record, const ScanLogRecord& entry);
    void AddLostFolder(std::uint32_t number);
    // Beside the log, what a stopped sweep knew before its folders were
    // written, for the scan that continues the log.
    std::string SweepStatePath() const { return sl::SweepStatePath(store->RecordFilePath()); }
    int SaveSweepState();
    bool LoadSweepState();
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext);
};

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery(std::shared_ptr<ScanSession> session)
    : FoundRecordPart(std::move(session)), state_(std::make_unique<State>()) {}

CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() {
    if (state_->store) state_->store->Close();
}

std::unique_ptr<ScanLogStore>& CProfessionalNtfsRecovery::StoreSlot() { return state_->store; }
std::uint32_t CProfessionalNtfsRecovery::RootFolderId() const { return ntfs::kRecordRoot; }
EngineTarget* CProfessionalNtfsRecovery::Target() { return &state_->target; }
int CProfessionalNtfsRecovery::FinishOpen(int error) { return state_->FinishOpen(error); }

int CProfessionalNtfsRecovery::StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                                          FoundPieceProgress progress, void* progressContext) {
    return state_->StreamData(record, sink, sinkContext, progress, progressContext);
}

std::int32_t CProfessionalNtfsRecovery::BytesPerSector() const { return state_->bytesPerSector; }
std::int32_t CProfessionalNtfsRecovery::ClusterGuess() const {
    return static_cast<std::int32_t>(state_->clusterGuess);
}

std::int32_t CProfessionalNtfsRecovery::DefaultSectorsPerCluster(std::int32_t bytesPerSector,
                                                                 std::uint64_t sectorCount) {
    // The limits below scale with the sector size: k is 1 for 512 bytes and 8 for 4096. 1000000
    // sectors of 512 bytes are about 488 MiB, giving 1 sector per cluster; 4000000 are about 1953
    // MiB, giving 4.
    const double megabytes = static_cast<double>(sectorCount) * bytesPerSector / 1048576.0;
    const auto k = static_cast<double>(bytesPerSector / 512);
    if (megabytes <= 7 * k) return 8;
    if (megabytes <= 512 * k) return 1;
    if (megabytes <= 1024 * k) return 2;
    if (megabytes <= 2048 * k) return 4;
    return 8;
}

// Resets the sizes and limits for the new target and registers the volume's own MFT if its boot
// sector still leads there. Known MFTs are dropped because their sectors belong to the former
// target.
int CProfessionalNtfsRecovery::State::FinishOpen(int openError) {
    knownMfts.clear();
    opened = target.reader.handle != nullptr;
    bytesPerSector = target.reader.sectorSize != 0 ? static_cast<std::int32_t>(target.reader.sectorSize) : 512;
    // File records are taken as 1024 bytes on 512-byte sectors and as one sector on larger ones.
    sectorsPerRecord = bytesPerSector == 512 ? 2 : 1;
    recordSize = bytesPerSector * sectorsPerRecord;
    bounds = NtfsVolume{};
    bounds.partitionStart = target.startSector;
    bounds.sectorCount = target.sectorCount;
    bounds.bytesPerSector = bytesPerSector;
    bounds.sectorsPerRecord = sectorsPerRecord;
    bounds.recordSize = recordSize;
    // bounds serves to limit sector reads, so the cluster size has no meaning here; StreamData
    // puts the real one into a copy.
    bounds.sectorsPerCluster = 1;
    clusterGuess = static_cast<std::uint32_t>(DefaultSectorsPerCluster(bytesPerSector, target.sectorCount));
    signature.sectorSize = static_cast<std::uint32_t>(bytesPerSector);
    // Returned only now, so that even after a failed open the fields agree with each other.
    if (openError != kErrorSuccess) return openError;

    // The volume's own MFT, when the target still starts with an NTFS boot
    // sector of the same sector size.
    const ByteView boot(target.boot.data(), target.boot.size());
    NtfsVolume volume;
    if (IsNtfsBootSector(boot) && DecodeNtfsBootSector(boot, target.startSector, target.sectorCount, &volume) &&
        volume.bytesPerSector == bytesPerSector) {
        std::vector<unsigned char> window;
        // A failure here is not reported: the sweep can work without a known MFT and may meet the
        // $MFT record by itself.
        if (ReadWindow(volume.mftStart, &window) == kErrorSuccess) {
            ApplyFixup(window, static_cast<std::size_t>(recordSize));
            RunList runs;
            if (DataRunsOfRecord(ByteView(window.data(), window.size()), &runs) == kErrorSuccess) {
                RegisterMft(volume.mftStart, std::move(runs));
            }
        }
    }
    return kErrorSuccess;
}

// Remembers where an MFT lies so that LocateVolume can test records against it.
void CProfessionalNtfsRecovery::State::RegisterMft(std::uint64_t sector, RunList runs) {
    // Without runs there is no first cluster from which a volume start could be worked out.
    if (runs.empty()) return;
    const auto found = knownMfts.find(sector);
    // The limit applies to new sectors only; the runs of a known one can still be renewed.
    if (found == knownMfts.end() && knownMfts.size() >= kMaxKnownMfts) return;
    knownMfts[sector] = std::make_shared<const RunList>(std::move(runs));
}

// Reads the 8 KiB window at an absolute sector, clipped to the end of the
// target (the rest is zeros). 87 outside the target or when less than a
// record is left; read errors as they come; no signature check.
int CProfessionalNtfsRecovery::State::ReadWindow(std::uint64_t sector, std::vector<unsigned char>* window) {
    window->assign(kMftWindowBytes, 0);
    if (!opened) return kErrorInvalidHandle;
    const std::uint64_t end = bounds.partitionStart + bounds.sectorCount;
    if (sector < bounds.partitionStart || sector >= end) return kErrorInvalidParameter;
    const auto bps = static_cast<std::uint64_t>(bytesPerSector);
    // 8 KiB are 16 sectors of 512 bytes; 5 sectors before the end only 5 are read.
    const std::uint64_t count = std::min<std::uint64_t>(kMftWindowBytes / bps, end - sector);
    if (count * bps < static_cast<std::uint64_t>(recordSize)) return kErrorInvalidParameter;
    std::int32_t got = 0;
    const int error =
        ReadVolumeSectors(target.reader, bounds, sector, static_cast<std::int32_t>(count), window->data(), &got);
    if (error != kErrorSuccess) return error;
    // The read itself succeeded but delivered less than one record.
    if (static_cast<std::uint64_t>(got) * bps < static_cast<std::uint64_t>(recordSize)) return kNtfsNotFound;
    return kErrorSuccess;
}

// The runs of the record's first $DATA (fix-up applied), from the record
// alone: 87 when an attribute list comes first or the first attribute lies
// outside the record, kNtfsNotFound without $DATA. Resident data has no runs.
int CProfessionalNtfsRecovery::State::DataRunsOfRecord(ByteView record, RunList* runs) const {
    if (!HasFileSignature(record)) return kNtfsNoSignature;
    if (record.U16(ntfs::kRecordFirstAttribute) >= static_cast<std::size_t>(recordSize)) {
        return kErrorInvalidParameter;
    }
    // Stands unless the walk meets a $DATA or an attribute list.
    int status = kNtfsNotFound;
    WalkAttributes(record, static_cast<std::size_t>(recordSize), [&](std::uint32_t type, ByteView attribute) {
        // With a list the stream may be spread over several records, so runs found here could be
        // only a part of it.
        if (type == ntfs::kAttrAttributeList) {
            status = kErrorInvalidParameter;
            return false;
        }
        if (type != ntfs::kAttrData) return true;
        if (!IsResident(attribute)) DecodeRuns(attribute, bytesPerSector, runs);
        status = kErrorSuccess;
        return false;
    });
    return status;
}

// Reads the record at a sector and appends its $DATA runs to the caller's list, which is not
// cleared. A null list is accepted when only the status matters.
int CProfessionalNtfsRecovery::ReadDataRunsAt(std::uint64_t sector, RunList* runs) {
    std::vector<unsigned char> window;
    const int error = state_->ReadWindow(sector, &window);
    // A sector outside the target is reported as not found; other errors pass through unchanged.
    if (error != kErrorSuccess) return error < 0 ? error : (error == kErrorInvalidParameter ? kNtfsNotFound : error);
    const ByteView view(window.data(), window.size());
    if (!HasFileSignature(view)) return kNtfsNoSignature;
    ApplyFixup(window, static_cast<std::size_t>(state_->recordSize));
    RunList found;
    const int status = state_->DataRunsOfRecord(view, &found);
    if (runs != nullptr) runs->insert(runs->end(), found.begin(), found.end());
    return status;
}

// Derives sectors per cluster by dividing a stream's allocated bytes by the clusters in its runs.
// 40960 bytes are 80 sectors of 512, and over 10 clusters that gives 8. Expects a record already
// fixed up, and leaves the old guess when this one says nothing.
void CProfessionalNtfsRecovery::State::GuessFromFixedRecord(ByteView record) {
    std::uint64_t allocated = 0;
    RunList runs;
    bool nonResident = false;
    WalkAttributes(record, static_cast<std::size_t>(recordSize), [&](std::uint32_t type, ByteView attribute) {
        // Runs beside an attribute list may cover only part of the stream, which would distort the
        // division.
        if (type == ntfs::kAttrAttributeList) return false;
        if (type != ntfs::kAttrData) return true;
        if (!IsResident(attribute)) {
            nonResident = true;
            allocated = attribute.U64(kAttrAllocatedSize);
            DecodeRuns(attribute, bytesPerSector, &runs);
        }
        return false;
    });
    // Resident data occupies no clusters and tells nothing about their size.
    if (!nonResident) return;
    std::uint64_t total = 0;
    for (const DataRun& run : runs) total += run.length;  // 32-bit lengths: no overflow in practice
    if (total == 0) return;
    const std::uint64_t spc = allocated / static_cast<std::uint64_t>(bytesPerSector) / total;
    // Zero or an implausibly large result is discarded and the former guess stays.
    if (spc != 0 && spc <= kMaxSectorsPerCluster) clusterGuess = static_cast<std::uint32_t>(spc);
}

// Lets a caller feed a raw record into the guess. Success means the record could be examined, not
// that the guess changed.
int CProfessionalNtfsRecovery::GuessClusterSize(const unsigned char* record, std::size_t length) {
    State& s = *state_;
    if (record == nullptr) return kErrorInvalidParameter;
    std::vector<unsigned char> window(kMftWindowBytes, 0);
    // Works on a zero-padded copy, since the fix-up writes into the buffer and the input may be
    // shorter than the window.
    std::memcpy(window.data(), record, std::min(length, window.size()));
    const ByteView view(window.data(), window.size());
    if (!HasFileSignature(view)) return kNtfsNoSignature;
    ApplyFixup(window, static_cast<std::size_t>(s.recordSize));
    if (view.U16(ntfs::kRecordFirstAttribute) >= static_cast<std::size_t>(s.recordSize)) {
        return kErrorInvalidParameter;
    }
    s.GuessFromFixedRecord(view);
    return kErrorSuccess;
}

// Decides which volume a record belongs to. A known MFT is accepted when it puts this record
// number exactly at the sector where the record was found; otherwise a contiguous MFT is assumed.
CProfessionalNtfsRecovery::Placement CProfessionalNtfsRecovery::LocateVolume(std::uint32_t recordNumber,
                                                                            std::uint64_t sector) const {
    const State& s = *state_;
    const std::uint64_t spc = s.clusterGuess;
    const std::uint64_t target = static_cast<std::uint64_t>(recordNumber) * static_cast<std::uint64_t>(s.sectorsPerRecord);
    Placement placement;
    placement.sectorsPerCluster = s.clusterGuess;
    for (const auto& [key, runs] : s.knownMfts) {
        if (runs->empty() || runs->front().offset < 0) continue;
        // The $MFT record sits at the start of the first run, so subtracting that run's cluster
        // offset gives the start of the volume. Key 6293504 with offset 786432 at 8 sectors per
        // cluster gives 2048.
        std::uint64_t firstOffsetSectors = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(runs->front().offset), spc, &firstOffsetSectors) ||
            firstOffsetSectors > key) {
            continue;
        }
        const std::uint64_t volumeStart = key - firstOffsetSectors;
        // Positions through the same cursor that maps records later on.
        RunCursor cursor(volumeStart, static_cast<std::uint32_t>(spc));
        std::uint64_t covered = 0;
        for (const DataRun& run : *runs) {
            const RunExtent extent = cursor.Next(run);
            if (target >= covered && target - covered < extent.size) {
                // Through the MFT of the example above, record 100 at 2 sectors per record is
                // expected at sector 6293704, provided the first run is long enough.
                if (extent.valid && !extent.sparse && extent.pos + (target - covered) == sector) {
                    placement.volumeStart = volumeStart;
                    placement.knownMft = true;
                    placement.mftKey = key;
                    placement.mftRuns = runs;
                    return placement;
                }
                // Only one run can hold this offset; if the sector differs there, this MFT is out
                // and the next is tried.
                break;
            }
            if (!CheckedAdd(covered, extent.size, &covered)) break;
        }
    }
    // No known MFT fits, so the volume is taken to begin where the target begins.
    placement.volumeStart = s.target.startSector;
    // Counts back to where record 0 would lie: record 100 found at 10200 gives 10000, and folder
    // 40 is then looked for at 10080. The test prevents a wrap below zero.
    if (sector >= target) {
        placement.contiguousValid = true;
        placement.contiguousStart = sector - target;
    }
    return placement;
}

bool CProfessionalNtfsRecovery::MapRecord(const Placement& placement, std::uint32_t recordNumber,
                                          std::uint64_t* sector) const {
    return MapThrough(placement, recordNumber, state_->sectorsPerRecord, sector);
}

// The sectors come out in ascending order, since the map is sorted by key.
std::vector<std::uint64_t> CProfessionalNtfsRecovery::KnownMftSectors() const {
    std::vector<std::uint64_t> sectors;
    for (const auto& entry : state_->knownMfts) sectors.push_back(entry.first);
    return sectors;
}

// Opens a new or an existing log and clears the folder lists and parent cache of an earlier sweep.
// knownMfts is kept, because FinishOpen may already have registered the volume's MFT.
int CProfessionalNtfsRecovery::StartNtfsLog(const char* logName) {
    State& s = *state_;
    s.neededFolders.clear();
    s.neededNumbers.clear();
    s.parentCache.clear();
    ScanLogStore& store = NewStore();
    if (logName != nullptr) {
        const int error = store.Open(*session_, logName);
        // A log whose sweep stopped goes on from what the rebuild knew then.
        if (error == kErrorSuccess) (void)s.LoadSweepState();
        return error;
    }
    return store.Open(*session_, FormatLogName("Pro_Ntfs", static_cast<std::int64_t>(s.target.startSector), LocalNow()));
}

const CProfessionalNtfsRecovery::State::ParentInfo& CProfessionalNtfsRecovery::State::LookUpParent(
    std::uint32_t number, std::uint64_t sector) {
    // One read per folder record for the whole scan; a sector asked for under
    // another number is judged again.
    if (const auto found = parentCache.find(sector); found != parentCache.end() && found->second.number == number) {
        return found->second;
    }
    ParentInfo info;
    info.number = number;
    std::vector<unsigned char> window;
    if (ReadWindow(sector, &window) == kErrorSuccess && HasFileSignature(ByteView(window.data(), window.size()))) {
        ApplyFixup(window, static_cast<std::size_t>(recordSize));
        const ByteView view(window.data(), window.size());
        // The sector comes from a placement that may be a guess, so the record must be a folder,
        // carry the expected number and have a plausible header.
        info.usable = IsDirectoryRecord(view) && view.U32(ntfs::kRecordNumber) == number &&
                      HasSaneHeader(view, static_cast<std::size_t>(recordSize));
        if (info.usable) {
            info.hasParent = FirstFileNameParent(view, &info.parent);
        }
    }
    // Replaces an answer judged for another number. Failures are stored too, so an unreadable
    // parent is not read again for the same number.
    return parentCache.insert_or_assign(sector, info).first->second;
}

// Queues the folders between an entry and the root and returns the entry's level, which is 0 for
// one directly in the root. It ends early where the chain breaks, after counting the folder at the
// break.
std::uint32_t CProfessionalNtfsRecovery::State::AddNeededFolders(std::uint32_t parent, const Placement& placement) {
    std::uint32_t level = 0;
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t p = parent;
    for (int depth = 0; depth < kMaxFolderDepth && p != ntfs::kRecordRoot; ++depth) {
        visited.insert(p);
        // The number alone decides, so a folder keeps the placement of the first entry that needed
        // it. The walk still goes on for the level.
        if (neededNumbers.insert(p).second) neededFolders.push_back({p, placement});
        ++level;
        std::uint64_t sector = 0;
        if (!MapThrough(placement, p, sectorsPerRecord, &sector)) break;
        const ParentInfo& info = LookUpParent(p, sector);
        // A parent that is gone or no folder of that number becomes a lost
        // folder when the tree is finished.
        if (!info.usable || !info.hasParent || visited.count(info.parent) != 0) break;
        p = info.parent;
    }
    return level;
}

void CProfessionalNtfsRecovery::State::AddLostFolder(std::uint32_t number) {
    if (!store) return;
    ScanLogRecord entry;
    entry.rootLabel = target.rootLabel;
    entry.engineKind = kEngineProfessionalNtfs;
    entry.isFolder = 1;
    entry.headerValid = 1;
    entry.entryId = number;
    entry.clusterBytes = static_cast<std::int32_t>(clusterGuess) * bytesPerSector;
    entry.SetName("LostFolder" + std::to_string(number));
    store->AddRecord(entry);
    store->AddChild(MakeFolderKey(0, ntfs::kRecordRoot), entry.recordNumber, entry.entryId, entry.name.data());
}

// Judges whether a file's first bytes suit its extension. Only a mismatch or an empty resident
// stream gives 0; content that cannot be reached gives 1. The entry must already hold its volume
// start and cluster size.
std::int32_t CProfessionalNtfsRecovery::State::ContentCheck(ByteView record, const ScanLogRecord& entry) {
    const std::string extension = AsciiLowerCopy(ExtensionOf(entry.Name()));
    if (extension.empty()) return 1;
    bool found = false;
    bool resident = false;
    ByteView value;
    RunList runs;
    WalkAttributes(record, record.U32(ntfs::kRecordBytesInUse), [&](std::uint32_t type, ByteView attribute) {
        // Ends with found still false, so a file with an attribute list before its data is not
        // judged.
        if (type == ntfs::kAttrAttributeList) return false;
        if (type != ntfs::kAttrData) return true;
        found = true;
        resident = IsResident(attribute);
        if (resident) {
            value = ResidentValue(attribute);
        } else {
            DecodeRuns(attribute, bytesPerSector, &runs);
        }
        return false;
    });
    if (!found) return 1;
    const auto sectorSize = static_cast<std::uint32_t>(bytesPerSector);
    if (resident) {
        if (value.size() == 0) return 0;
        return MatchesSignature(signature, value.data(), value.size(), extension, target.reader, sectorSize,
                                entry.locationSector)
                   ? 1
                   : 0;
    }
    if (runs.empty() || runs.front().sparse || entry.clusterBytes <= 0) return 1;
    // Uses the start and cluster size stored in the entry, the same values StreamData uses later,
    // so check and copy look at the same place.
    const RunExtent first =
        RunCursor(entry.partitionStartSector, static_cast<std::uint32_t>(entry.clusterBytes / bytesPerSector))
            .Next(runs.front());
    if (!first.valid || first.pos == 0) return 1;
    std::vector<unsigned char> sector(sectorSize);
    std::int32_t got = 0;
    if (ReadVolumeSectors(target.reader, bounds, first.pos, 1, sector.data(), &got) != kErrorSuccess) {
        return 1;
    }
    return MatchesSignature(signature, sector.data(), sector.size(), extension, target.reader, sectorSize,
                            first.pos)
               ? 1
               : 0;
}

namespace {

// The file-record test of OfferSector, on its own.
class FileRecordClassifier final : public ISweepClassifier {
public:
    // Marks the sectors of a block that look like the start of a file record, one claim byte per
    // sector. It applies the same test and record size rule as OfferSector, so the two have to be
    // changed together.
    void Classify(const SweepBlock& block, std::uint8_t* claims) override {
        const std::uint32_t s = block.sectorSize;
        if (s == 0) return;
        const std::uint32_t recordSize = s <= 512 ? 2 * s : s;
        // A partial sector at the end of the block is left out.
        const std::size_t count = block.bytes.size() / s;
        for (std::size_t i = 0; i < count; ++i)
            claims[i] = LooksLikeFileRecordSector(block.bytes.Sub(i * s, s), recordSize) ? kClaimOffer : 0;
    }
};

}  // namespace

std::unique_ptr<ISweepClassifier> CProfessionalNtfsRecovery::MakeClassifier() const {
    return std::make_unique<FileRecordClassifier>();
}

// Takes a swept sector if a file record starts there. Folder records are taken too but not logged:
// a folder enters the log only when a found entry needs it.
SweepAnswer CProfessionalNtfsRecovery::OfferSector(const SweepSector& sector, const SweepPosition&, std::uint64_t*) {
    State& s = *state_;
    const auto bytesPerSector = static_cast<std::uint32_t>(sector.bytes.size());
    const std::uint32_t recordSize = bytesPerSector <= 512 ? 2 * bytesPerSector : bytesPerSector;
    if (!LooksLikeFileRecordSector(sector.bytes, recordSize)) return SweepAnswer::kNotMine;
    const unsigned char* record = sector.rest.data();
    std::size_t length = sector.rest.size();
    // Happens near the end of a chunk: with one 512-byte sector left, half of a 1024-byte record
    // is missing.
    if (length < recordSize) {
        // The record runs past the chunk: read it whole from its sector.
        std::fill(s.sweepRecord.begin(), s.sweepRecord.end(), 0);
        std::int32_t read = 0;
        (void)ReadSectors(s.target.reader, sector.number, static_cast<std::int32_t>(kSweepRecordBytes / bytesPerSector),
                          static_cast<std::int32_t>(bytesPerSector), s.sweepRecord.data(), &read);
        record = s.sweepRecord.data();
        // Only what was really read counts, so a record cut off by a failed or short read is not
        // passed on.
        length = static_cast<std::size_t>(read) * bytesPerSector;
    }
    const bool directory = IsFolderRecord(ByteView(record, length));
    if (!directory && length >= recordSize)
        (void)OnFileRecord(record, std::min<std::size_t>(length, kSweepRecordBytes), sector.number, 0, 0);
    return SweepAnswer::kTaken;
}

// Handles one record as a file in pass 0 or as a needed folder otherwise, where
// recordNumberOverride is the number asked for. Files are taken whether deleted or in use. In the
// folder pass a record that does not fit is replaced by a lost folder, so the children keep a
// parent.
int CProfessionalNtfsRecovery::OnFileRecord(const unsigned char* record, std::size_t length, std::uint64_t sector,
                                            int pass, std::uint32_t recordNumberOverride) {
    State& s = *state_;
    const std::uint32_t n = recordNumberOverride;
    if (record == nullptr || length < 4) return kErrorInvalidParameter;
    // A copy: the fix-up is applied in place and the caller's bytes stay as read.
    std::vector<unsigned char>& window = s.recordCopy;
    // Cleared first, so bytes of the previous record do not remain behind a shorter one.
    std::fill(window.begin(), window.end(), 0);
    std::memcpy(window.data(), record, std::min(length, window.size()));
    const ByteView view(window.data(), window.size());
    const bool directory = IsDirectoryRecord(view);
    if (pass == 0 && directory) return kErrorSuccess;
    const bool lostCandidate = pass != 0 && !directory;
    if (!HasFileSignature(view)) {
        if (pass != 0) s.AddLostFolder(n);
        return kNtfsNoSignature;
    }
    const auto recordSize = static_cast<std::size_t>(s.recordSize);
    // A record cut short by the end of the target is not a whole record.
    if (length < recordSize || !HasSaneHeader(view, recordSize)) {
        if (pass != 0) s.AddLostFolder(n);
        return kErrorInvalidParameter;
    }
    // Needed before the attributes are walked, since the last two bytes of each sector are
    // replaced on disk.
    ApplyFixup(window, recordSize);
    const std::uint32_t ownNumber = view.U32(ntfs::kRecordNumber);
    // A folder is only what its parent reference names: a record of another
    // number at that place cannot be the folder.
    if (pass != 0 && !lostCandidate && ownNumber != n) {
        s.AddLostFolder(n);
        return kErrorSuccess;
    }

    ScanLogRecord entry;
    bool lostWritten = false;
    bool systemRecord = false;
    FolderKey parentKey = 0;
    // The callback decides what becomes of the record and fills in the entry. The flags it sets
    // tell the code below why nothing was made.
    const bool made = MakeFoundRecord(view, sector, [&](const FileNameInfo* info) {
        if (lostCandidate) {
            s.AddLostFolder(n != 0 ? n : ownNumber);
            lostWritten = true;
            return NameStep::kStop;
        }
        if (info == nullptr) return NameStep::kSkip;
        if (ownNumber == ntfs::kRecordMft) {
            systemRecord = true;
            // A $MFT record met in the sweep adds its runs to the known MFTs, so records handled
            // after it can be placed exactly. It gets no entry itself.
            if (AsciiCaseEqual(info->name, "$MFT")) {
                RunList runs;
                if (s.DataRunsOfRecord(view, &runs) == kErrorSuccess) s.RegisterMft(sector, std::move(runs));
            }
            return NameStep::kStop;
        }
        if (ownNumber <= ntfs::kLastSystemRecord) {
            systemRecord = true;
            return NameStep::kSkip;
        }
        // Comes before LocateVolume, which computes volume starts with the current cluster guess.
        s.GuessFromFixedRecord(view);
        // Folders handed back while finishing keep the MFT they were
        // reached through, so that their level matches their children's.
        const Placement placement = (pass != 0 && s.folderPlacement != nullptr)
                                        ? *s.folderPlacement
                                        : LocateVolume(ownNumber, sector);
        entry.rootLabel = s.target.rootLabel;
        entry.engineKind = kEngineProfessionalNtfs;
        entry.isFolder = pass != 0 ? 1 : 0;
        entry.headerValid = 1;
        entry.entryId = ownNumber;
        entry.clusterBytes = static_cast<std::int32_t>(s.clusterGuess) * s.bytesPerSector;
        entry.partitionStartSector = placement.volumeStart;
        // Uses the same placement as the entry, so the parents are looked up in the MFT the record
        // was matched to.
        const std::uint32_t level = s.AddNeededFolders(info->parent, placement);
        parentKey = MakeFolderKey(level, info->parent);
        return NameStep::kMake;
    }, &entry);
    if (lostWritten) return kErrorSuccess;
    if (!made) {
        // Every folder on a found file's path gets an entry, or the file
        // could not be reached from the root; system folders stay hidden.
        if (pass != 0 && !systemRecord) s.AddLostFolder(n);
        return kErrorSuccess;
    }
    if (!s.store) return kErrorSuccess;
    // Runs only after the callback has filled the entry, because the check reads its volume start,
    // cluster size and sector.
    if (pass == 0) entry.headerValid = s.ContentCheck(view, entry);
    s.store->AddRecord(entry);
    // Only folders hand over their name.
    s.store->AddChild(parentKey, entry.recordNumber, entry.entryId, pass != 0 ? entry.name.data() : nullptr);
    return kErrorSuccess;
}

namespace {

constexpr std::string_view kSweepStateTag = "SLNTFSW1";

// Writes a count and then 17 bytes per run: 8 for the length, 8 for the offset and 1 for the
// sparse flag. LoadRuns reads the same order.
void SaveRuns(const RunList& runs, SweepStateWriter& out) {
    out.U64(runs.size());
    for (const DataRun& run : runs) {
        out.U64(run.length);
        // Offsets can be negative; the cast keeps the bits and LoadRuns turns them back.
        out.U64(static_cast<std::uint64_t>(run.offset));
        out.U8(run.sparse ? 1 : 0);
    }
}

RunList LoadRuns(SweepStateReader& in) {
    RunList runs;
    // 17 is the stored size of one run.
    const std::size_t count = in.Count(17);
    runs.reserve(count);
    for (std::size_t i = 0; i < count && in.Ok(); ++i) {
        DataRun run;
        run.length = in.U64();
        run.offset = static_cast<std::int64_t>(in.U64());
        run.sparse = in.U8() != 0;
        runs.push_back(run);
    }
    return runs;
}

}  // namespace

// Stores what the folder pass would need if the sweep is continued later. The fields are read back
// in exactly this order, so LoadSweepState must change along with it.
int CProfessionalNtfsRecovery::State::SaveSweepState() {
    (void)store->Flush();
    SweepStateWriter out;
    // Marks the end of the sweep's own entries; folders written afterwards are dropped on loading.
    out.U32(store->RecordCount());
    out.I32(bytesPerSector);
    out.U64(target.startSector);
    out.U32(clusterGuess);
    out.U64(knownMfts.size());
    for (const auto& [sector, runs] : knownMfts) {
        out.U64(sector);
        SaveRuns(*runs, out);
    }
    out.U64(neededFolders.size());
    for (const NeededFolder& folder : neededFolders) {
        const Placement& p = folder.placement;
        out.U32(folder.number);
        out.U64(p.volumeStart);
        out.U32(p.sectorsPerCluster);
        // The flag is 1 only when runs follow, because the reader uses it to decide whether to
        // expect them.
        out.U8(p.knownMft && p.mftRuns ? 1 : 0);
        out.U64(p.mftKey);
        if (p.knownMft && p.mftRuns) SaveRuns(*p.mftRuns, out);
        out.U8(p.contiguousValid ? 1 : 0);
        out.U64(p.contiguousStart);
    }
    return WriteSweepState(SweepStatePath(), kSweepStateTag, out.Data());
}

// Takes up a stopped sweep. The values are gathered in locals and moved into the state only after
// the last check, so a bad file leaves the lists as they were.
bool CProfessionalNtfsRecovery::State::LoadSweepState() {
    std::vector<unsigned char> bytes;
    if (!ReadSweepState(SweepStatePath(), kSweepStateTag, &bytes)) return false;
    SweepStateReader in(ByteView(bytes.data(), bytes.size()));
    const std::uint32_t records = in.U32();
    // The state must fit this target and this log: same sector size, same start, and no more
    // entries than the log holds.
    if (in.I32() != bytesPerSector || in.U64() != target.startSector || records > store->RecordCount()) return false;
    const std::uint32_t guess = in.U32();
    std::map<std::uint64_t, std::shared_ptr<const RunList>> mfts;
    // 16 is the least an MFT takes: 8 bytes for its sector and 8 for the count of its runs.
    const std::size_t mftCount = in.Count(16);
    if (mftCount > kMaxKnownMfts) in.Fail();
    for (std::size_t i = 0; i < mftCount && in.Ok(); ++i) {
        const std::uint64_t sector = in.U64();
        mfts[sector] = std::make_shared<const RunList>(LoadRuns(in));
    }
    std::vector<NeededFolder> needed;
    const std::size_t neededCount = in.Count(38);
    for (std::size_t i = 0; i < neededCount && in.Ok(); ++i) {
        NeededFolder folder;
        Placement& p = folder.placement;
        folder.number = in.U32();
        p.volumeStart = in.U64();
        p.sectorsPerCluster = in.U32();
        p.knownMft = in.U8() != 0;
        p.mftKey = in.U64();
        if (p.knownMft) {
            RunList runs = LoadRuns(in);
            // The MFT's runs as they were met, shared with the known MFT when they still match.
            const auto known = mfts.find(p.mftKey);
            const auto same = [](const DataRun& a, const DataRun& b) {
                return a.length == b.length && a.offset == b.offset && a.sparse == b.sparse;
            };
            // Sharing avoids a separate copy of the runs for each folder. If the known list was
            // replaced after the folder was queued, the folder keeps its own.
            p.mftRuns = known != mfts.end() && std::equal(known->second->begin(), known->second->end(), runs.begin(),
                                                          runs.end(), same)
                            ? known->second
                            : std::make_shared<const RunList>(std::move(runs));
        }
        p.contiguousValid = in.U8() != 0;
        p.contiguousStart = in.U64();
        needed.push_back(std::move(folder));
    }
    // Dropping entries stands last in the condition, so the log is shortened only when the rest of
    // the state was accepted.
    if (!in.AtEnd() || guess == 0 || guess > kMaxSectorsPerCluster ||
        store->DropRecordsAfter(records, false) != kErrorSuccess) {
        return false;
    }
    clusterGuess = guess;
    knownMfts = std::move(mfts);
    neededFolders = std::move(needed);
    // The set is not stored, since it follows from the list.
    neededNumbers.clear();
    for (const NeededFolder& folder : neededFolders) neededNumbers.insert(folder.number);
    return true;
}

// Writes the queued folders after the sweep, finished or stopped, so that the files found are
// reachable from the root. Each folder ends as itself or as a lost folder, apart from system
// folders, and one failure does not hold up the rest.
int CProfessionalNtfsRecovery::FinishNtfsTree(bool stopped) {
    State& s = *state_;
    if (s.store) {
        // Kept before the folders are written; a finished sweep leaves nothing to continue.
        if (stopped) {
            (void)s.SaveSweepState();
        } else {
            RemoveSweepState(s.SweepStatePath());
        }
    }
    int firstError = kErrorSuccess;
    std::vector<unsigned char> window;
    // The list may grow while it is worked through; every folder is taken.
    for (std::size_t i = 0; i < s.neededFolders.size(); ++i) {
        // A copy, because OnFileRecord can append to the list and move its elements while
        // folderPlacement still points here.
        const State::NeededFolder folder = s.neededFolders[i];
        std::uint64_t sector = 0;
        // A number that the placement cannot map is treated like a sector outside the target.
        int error = MapRecord(folder.placement, folder.number, &sector) ? s.ReadWindow(sector, &window)
                                                                          : kErrorInvalidParameter;
        if (error != kErrorSuccess) {
            // A folder that cannot be read stands in as a lost folder; its
            // children stay reachable and the other folders still follow.
            if (error > 0 && error != kErrorInvalidParameter && firstError == kErrorSuccess) firstError = error;
            s.AddLostFolder(folder.number);
            continue;
        }
        // Makes OnFileRecord use this placement instead of searching for one again, which could
        // give another result now that more MFTs are known.
        s.folderPlacement = &folder.placement;
        (void)OnFileRecord(window.data(), window.size(), sector, 1, folder.number);
        // Cleared before the loop's copy goes out of scope.
        s.folderPlacement = nullptr;
    }
    const int flushError = s.store ? s.store->Flush() : kErrorSuccess;
    // The first read error outranks a flush error.
    return firstError != kErrorSuccess ? firstError : flushError;
}

// Streams a found file's data: the record is read again where it was found,
// its resident bytes or its runs taken from the record alone, and the runs
// placed on the volume and cluster size the entry recorded.
int CProfessionalNtfsRecovery::State::StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                                                 FoundPieceProgress progress, void* progressContext) {
    std::vector<unsigned char> window;
    int status = ReadWindow(record.locationSector, &window);
    if (status != kErrorSuccess) return NtfsStatusAsError(status);
    const ByteView view(window.data(), window.size());
    if (!HasFileSignature(view)) {
        // Another record (or other data) is where the file's record was.
        NoteCopyStop(CopyStop::kOverwritten);
        return kErrorReadFault;
    }
    ApplyFixup(window, static_cast<std::size_t>(recordSize));
    if (view.U16(ntfs::kRecordFirstAttribute) >= static_cast<std::size_t>(recordSize)) return kErrorInvalidParameter;

    bool found = false;
    bool resident = false;
    ByteView value;
    // Unlike DataRunsOfRecord this walk does not stop at an attribute list, so resident data
    // behind one is still delivered.
    WalkAttributes(view, static_cast<std::size_t>(recordSize), [&](std::uint32_t type, ByteView attribute) {
        if (type != ntfs::kAttrData) return true;
        found = true;
        resident = IsResident(attribute);
        if (resident) value = ResidentValue(attribute);
        return false;
    });
    if (found && resident) {
        // Resident data has to fit inside its record, so such a length comes from damage.
        if (value.size() >= static_cast<std::size_t>(recordSize)) return kErrorInvalidParameter;
        // Not more than the logged size and not more than the record holds.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(record.size, value.size()));
        int error = kErrorSuccess;
        if (n > 0) (void)sink(sinkContext, value.data(), n, &error);
        return error;
    }
    // An empty file is whole without runs (metadata files such as $ObjId
    // have no data attribute at all).
    if (record.size == 0) return kErrorSuccess;
    RunList runs;
    status = DataRunsOfRecord(view, &runs);
    if (status != kErrorSuccess) {
        NoteCopyStop(CopyStop::kDataLost);
        return NtfsStatusAsError(status);
    }
    // The cluster size is divided into whole sectors below: 4096 bytes at 512 give 8.
    if (record.clusterBytes <= 0 || record.clusterBytes % bytesPerSector != 0) return kErrorInvalidParameter;

    // The volume the entry was placed on, cut to the end of the target.
    const std::uint64_t end = bounds.partitionStart + bounds.sectorCount;
    if (record.partitionStartSector < bounds.partitionStart || record.partitionStartSector >= end) {
        return kErrorInvalidParameter;
    }
    // Starts from the target's limits and swaps in the entry's start and cluster size, because run
    // offsets count from the start of their own volume.
    NtfsVolume volume = bounds;
    volume.partitionStart = record.partitionStartSector;
    // A target of 1000000 sectors from 0 with an entry's volume at 2048 leaves 997952, so runs
    // cannot lead past the target.
    volume.sectorCount = end - record.partitionStartSector;
    volume.sectorsPerCluster = record.clusterBytes / bytesPerSector;
    return StreamRunData(target.reader, volume, runs, record.size, sink, sinkContext, progress, progressContext);
}

}  // namespace sl
