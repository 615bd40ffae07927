/*
 * Runs a full scan of one partition or image and answers list, count, path, recovery and search
 * calls over the merged results. Scan first lets the quick engine, when there is one, read the
 * file system and report its free extents, then sweeps those extents, or the whole target, in
 * chunks whose sectors are offered to the NTFS, FAT and carving parts in turn. The position
 * reached is saved at the end, and OpenOn looks that entry up so that a later Scan can continue
 * from it. Record calls are routed by the record's engine kind, and a search drops files found
 * twice.
 */
#include "deepscan/CProfessionalRecovery.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "core/FatLayout.h"
#include "core/FileSystemDetection.h"
#include "deepscan/EngineFactory.h"
#include "exfat/CFastExfatRecovery.h"
#include "platform/ByteView.h"
#include "platform/Cpus.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/FoundRecords.h"
#include "scanlog/ScanLogStore.h"

namespace sl {

namespace {

constexpr std::size_t kChunkBytes = 65536;
// Bounds the walk over a quick engine's free extents whatever it answers.
constexpr std::uint64_t kMaxExtents = 1u << 26;
// Free extents queued for reading ahead at most (small extents add up slowly).
constexpr std::size_t kMaxExtentsAhead = 4096;
constexpr unsigned kMaxSweepThreads = 64;

}  // namespace

// What the sweep carries from chunk to chunk; the five progress values are
// what a saved scan keeps.
struct CProfessionalRecovery::Sweep {
    // Counted from the start of the target, so startSector_ is added only when a position goes to
    // the reader or to the parts.
    Range extent;
    std::uint64_t offset = 0;  // sectors of the extent already swept
    std::uint64_t base = 0;    // sectors of the whole sweep already swept
    // Handed to the parts by pointer through SweepPosition, so the count is shared by all three
    // and survives a saved scan.
    std::uint64_t filesFound = 0;
    std::uint64_t total = 0;
    // Stays -1 until the first chunk is done and an estimate can be made.
    int remainingSeconds = -1;
    int result = 0;
};

CProfessionalRecovery::CProfessionalRecovery(std::shared_ptr<ScanSession> session)
    : session_(std::move(session)), fat_(session_), ntfs_(session_), carver_(session_) {}
CProfessionalRecovery::~CProfessionalRecovery() = default;

// Must run before Scan: it sets the target's geometry, decides whether a saved scan is continued
// and creates the quick engine. A null handle is refused before any state changes.
int CProfessionalRecovery::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    if (!shared.handle) return kErrorInvalidHandle;
    reader_ = shared;
    rootLabel_ = place.rootLabel;
    if (place.isImage) {
        imagePath_ = place.imagePath;
        // An image has no disk number or start of its own, so it is swept from sector 0 and its
        // saved scan is looked up by path.
        diskNumber_ = kImageDiskNumber;
        startSector_ = 0;
        sectorSize_ = 512;
        sectorCount_ = reader_.sectorCount;
        resumeSavedScan_ = session_->Registry().FindSavedImageScan(imagePath_, &savedScanEntry_);
    } else {
        imagePath_.clear();
        diskNumber_ = place.diskNumber;
        startSector_ = place.startSector;
        sectorCount_ = place.sectorCount;
        sectorSize_ = static_cast<std::int32_t>(reader_.sectorSize);
        std::uint64_t freeBytes = 0;
        (void)GetVolumeFreeBytes(session_->Volumes(), rootLabel_, &freeBytes);
        // A saved scan is matched by volume label, disk number, start and length together, the
        // same values Scan passes when it saves.
        resumeSavedScan_ = session_->Registry().FindSavedDiskScan(rootLabel_, diskNumber_, startSector_, sectorCount_,
                                                                  &savedScanEntry_);
    }
    (void)fat_.OpenOn(reader_, place);
    // Only this result is returned to the caller; the FAT and carving parts' results are dropped,
    // and the quick engine is still created when this one fails.
    const int ntfsResult = ntfs_.OpenOn(reader_, place);
    (void)carver_.OpenOn(reader_, place);
    // The quick engine and its detection read the same open target.
    quick_ = CreateEngineOn(reader_, place, kScanKindQuick, session_);
    return ntfsResult;
}

int CProfessionalRecovery::SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress,
                                                void* userData, int) {
    // Kept because Scan hands the scan callback to the quick engine again; that engine may have
    // been created by OpenOn after this call.
    scanProgress_ = scanProgress;
    copyProgress_ = copyProgress;
    userData_ = userData;
    // Whatever scale it is given, the sweep reports as the second part of a full scan.
    progress_.Set(scanProgress, userData, kScaleSweepPhase);
    if (quick_) quick_->SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleQuickPhase);
    fat_.SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleSweepPhase);
    ntfs_.SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleSweepPhase);
    carver_.SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleSweepPhase);
    return 0;
}

// Finds the log in the saved scan's folder whose name contains the prefix, or returns an empty
// string if there is none. Trailing slashes are cut before the lookup, so "/a/b//" becomes "/a/b",
// while a lone "/" is kept.
std::string CProfessionalRecovery::SavedLogName(const char* prefix) const {
    std::string name;
    std::string folder = savedScanEntry_.scanFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return session_->Registry().FindFileContaining(prefix, folder, &name) == 0 ? name : std::string();
}

// Gives the three sweep parts the saved logs' names when continuing and null names for a new scan.
// It reads resumeSavedScan_, so Scan may clear that flag only after this call.
void CProfessionalRecovery::OpenSubEngines() {
    if (resumeSavedScan_) {
        const std::string carved = SavedLogName("File_Type_");
        (void)carver_.StartCarveLog(carved.c_str(), sectorSize_);
        const std::string fat = SavedLogName("Pro_Fat_");
        const std::string ntfs = SavedLogName("Pro_Ntfs_");
        (void)fat_.StartFatLog(fat.c_str());
        (void)ntfs_.StartNtfsLog(ntfs.c_str());
        return;
    }
    (void)carver_.StartCarveLog(nullptr, sectorSize_);
    (void)fat_.StartFatLog(nullptr);
    (void)ntfs_.StartNtfsLog(nullptr);
}

// Works out how quick engine sectors map to target sectors and where the file system ends. The
// defaults are set first, so an unreadable boot sector leaves a scale of 1 and a volume as long as
// the target. FirstExtent and NextExtent rely on these values.
void CProfessionalRecovery::MeasureVolumeSectors() {
    // The quick engine counts free extents in its volume's own sectors (4096
    // bytes on some NTFS volumes), the sweep in the target's.
    volumeScale_ = 1;
    bootVolumeEnd_ = sectorCount_;
    bootGeometryFits_ = true;
    std::vector<unsigned char> boot(std::max<std::size_t>(512, static_cast<std::size_t>(sectorSize_)));
    std::int32_t got = 0;
    if (ReadSectors(reader_, startSector_, 1, sectorSize_, boot.data(), &got) != 0 || got != 1) return;
    const ByteView view(boot.data(), boot.size());
    const std::uint32_t bytesPerSector = view.U16(fat::kBytesPerSectorOffset);  // the field NTFS shares
    const auto ours = static_cast<std::uint32_t>(sectorSize_);
    // Only a whole multiple of the target's sector size changes the scale: 4096 against 512 gives
    // 8, while 512 against 512 keeps 1.
    if (bytesPerSector > ours && bytesPerSector % ours == 0 && bytesPerSector <= 65536) {
        volumeScale_ = bytesPerSector / ours;
    }
    // Where the file system says it ends: a partition or image may be larger.
    const std::uint64_t volumeSectors = VolumeSectorsFromBoot(view);
    // Dividing the target's size instead of multiplying the volume's keeps a corrupt, huge count
    // from overflowing. With scale 8, 1000 volume sectors end at target sector 8000. A volume that
    // claims more than the target holds, but with the same sector size, keeps the default end.
    if (volumeSectors != 0 && volumeSectors <= sectorCount_ / volumeScale_) {
        bootVolumeEnd_ = volumeSectors * volumeScale_;
    } else if (volumeSectors != 0 && bytesPerSector != ours) {
        // A sector size that is not the target's and a volume larger than the
        // target: one of the two fields is wrong, so neither is trusted.
        bootGeometryFits_ = false;
        volumeScale_ = 1;
    }
}

// Returns true if the sweep follows the free extents, with the first one and the sum of all
// sectors to sweep, and false if it covers the whole target. The complete list is walked once up
// front because progress needs the total before the sweep starts. It also sets volumeEnd_ and
// inTail_, which NextExtent depends on.
bool CProfessionalRecovery::FirstExtent(bool useFreeExtents, Range* first, std::uint64_t* total) {
    *total = 0;
    inTail_ = false;
    volumeEnd_ = sectorCount_;
    if (useFreeExtents) {
        bool supported = true, haveFirst = false;
        std::uint64_t position = 0, length = 0;
        for (std::uint64_t i = 0; i < kMaxExtents; ++i) {
            // Remembered to notice an answer that lies before the point asked from; such a walk
            // would not advance, so it ends there.
            const std::uint64_t before = position;
            length = 0;
            // A quick engine that keeps no map answers 0 here: sweep it all.
            if (quick_->NextUnallocatedExtent(&position, &length) != 1) {
                supported = false;
                break;
            }
            if (length == 0 || position < before) break;
            // Converted to target sectors and cut at the volume's end. At scale 8, position 100
            // with length 4 becomes sectors 800 to 831.
            const Range extent = Range{position * volumeScale_, length * volumeScale_}.EndingBy(bootVolumeEnd_);
            if (extent.size == 0) break;
            if (!haveFirst) *first = extent;
            haveFirst = true;
            *total += extent.size;
            // The next question starts right behind this extent; once the walk ends, position
            // tells how far the quick engine's map reached.
            position += length;
        }
        if (supported) {
            // What lies past the volume's end (an image or partition larger
            // than its file system) is swept after the free extents.
            volumeEnd_ = std::min({sectorCount_, position * volumeScale_, bootVolumeEnd_});
            // For a target of 10000 sectors whose volume ends at 7200, the tail is 2800 sectors
            // and counts towards the total.
            const std::uint64_t tail = sectorCount_ - volumeEnd_;
            *total += tail;
            // A volume without free space leaves only the tail to sweep. The tail may be empty,
            // and then the sweep loop has nothing to do.
            if (!haveFirst) {
                *first = {volumeEnd_, tail};
                inTail_ = true;
            }
            return true;
        }
    }
    *first = {0, sectorCount_};
    *total = sectorCount_;
    // Scan copies this answer into its own flag, so NextExtent then ends the sweep after this
    // single extent.
    return false;
}

// Replaces the extent by the one after it, or returns false when nothing is left. The next extent
// is derived from the end of the given one, not from a cursor, which is why a continued scan can
// start from its saved extent. The tail is handed out last and once.
bool CProfessionalRecovery::NextExtent(bool useFreeExtents, Range* extent) {
    if (!useFreeExtents || inTail_) return false;
    const std::uint64_t end = extent->End();
    // Back to the quick engine's sectors: with scale 8, an extent ending at 832 asks from 104, and
    // an answer of 110 with length 4 gives sectors 880 to 911.
    std::uint64_t position = end / volumeScale_;
    std::uint64_t length = 0;
    // An answer that is empty or lies before the current end is treated as the end of the free
    // extents, so no sector is swept twice and the walk cannot loop.
    if (end < volumeEnd_ && quick_->NextUnallocatedExtent(&position, &length) == 1 && length > 0 &&
        position * volumeScale_ >= end) {
        const Range next = Range{position * volumeScale_, length * volumeScale_}.EndingBy(volumeEnd_);
        if (next.size > 0 && next.pos < volumeEnd_) {
            *extent = next;
            return true;
        }
    }
    // Set before the size check, so a further call returns false whether or not there was a tail.
    inTail_ = true;
    if (volumeEnd_ >= sectorCount_) return false;
    *extent = {volumeEnd_, sectorCount_ - volumeEnd_};
    return true;
}

// Offers the sectors that arrived to the three parts and returns how many sectors past them were
// already consumed by a found item. If a part stops the scan, stoppedAt receives the index of that
// sector within the chunk and the return value is 0.
std::uint64_t CProfessionalRecovery::ClassifyChunk(Sweep& sweep, const SweepPipeline::Chunk& chunk,
                                                   std::uint64_t first, std::optional<std::uint64_t>* stoppedAt) {
    const auto s = static_cast<std::uint32_t>(sectorSize_);
    const std::uint32_t got = chunk.got;
    const std::size_t bytes = static_cast<std::size_t>(got) * s;
    // In this order: a sector is offered to the next part only when the one
    // before leaves it.
    const std::array<ISweepConsumer*, 3> parts = {&ntfs_, &fat_, &carver_};
    // Slot p of held and claims belongs to parts[p], so this order must match the consumer list
    // Scan gives the pipeline.
    for (std::size_t p = 0; p < parts.size(); ++p) {
        parts[p]->BeginChunk(ByteView(chunk.bytes, bytes), first, s);
        parts[p]->SetHeld(chunk.held[p]);
    }
    // A destructor does this so that the parts let go of the chunk's held data on the early return
    // as well. It refers to parts, which is declared earlier and therefore outlives it.
    struct EndChunk {
        const std::array<ISweepConsumer*, 3>& parts;
        ~EndChunk() {
            for (ISweepConsumer* part : parts) {
                part->SetHeld(nullptr);
                part->EndChunk();
            }
        }
    } endChunk{parts};
    const SweepPosition position{sweep.base, sweep.total, sweep.remainingSeconds, &sweep.filesFound};
    const bool allClassified = std::all_of(chunk.claims.begin(), chunk.claims.begin() + parts.size(),
                                           [](const std::uint8_t* claims) { return claims != nullptr; });
    // Reads all three claim arrays without checking for null, so it may be called only when
    // allClassified is true.
    auto unclaimed = [&](std::uint64_t k) {
        return ((chunk.claims[0][k] | chunk.claims[1][k] | chunk.claims[2][k]) & kClaimOffer) == 0;
    };
    std::uint64_t i = 0;
    while (i < got) {
        if (allClassified && unclaimed(i)) {
            // A run of sectors no part claims is passed over at once: passing
            // over leaves the same whatever came before in the run.
            std::uint64_t end = i + 1;
            while (end < got && unclaimed(end)) ++end;
            // Only the run's last sector is reported: for unclaimed sectors 10 to 49 each part
            // gets one PassOver, for sector 49.
            const std::size_t at = static_cast<std::size_t>(end - 1) * s;
            const SweepSector last{ByteView(chunk.bytes + at, s), first + end - 1, ByteView(chunk.bytes + at, bytes - at)};
            for (ISweepConsumer* part : parts) part->PassOver(last);
            i = end;
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(i) * s;
        const SweepSector sector{ByteView(chunk.bytes + at, s), first + i, ByteView(chunk.bytes + at, bytes - at)};
        // One sector by default; a part that recognises something longer can raise it so that the
        // sectors it covers are not offered again.
        std::uint64_t skip = 1;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            // A part whose classifier left the sector is not offered it.
            if (chunk.claims[p] != nullptr && (chunk.claims[p][i] & kClaimOffer) == 0) {
                parts[p]->PassOver(sector);
                continue;
            }
            // A part that neither takes the sector nor stops lets the loop go on to the next part.
            // After a take, the later parts see neither this sector nor those skipped.
            const SweepAnswer answer = parts[p]->OfferSector(sector, position, &skip);
            if (answer == SweepAnswer::kStop) {
                *stoppedAt = i;
                return 0;
            }
            if (answer == SweepAnswer::kTaken) break;
        }
        i += skip;
    }
    // With 128 sectors in the chunk, an item taken at 120 with a skip of 20 ends at 140, so the
    // result is 12 and the next chunk starts that much later.
    return i > got ? i - got : 0;
}

// Uses the session's setting, or the number of available CPUs when that is 0, held between 1 and
// 64.
unsigned CProfessionalRecovery::SweepThreads() const {
    const unsigned asked = session_->SweepThreads();
    return std::clamp(asked != 0 ? asked : AvailableCpus(), 1u, kMaxSweepThreads);
}

// Runs the quick engine and then the sweep, and returns 0, CancelCode or the nonzero answer of the
// progress callback. The log name is ignored: whether to continue was decided in OpenOn. However
// the sweep ends, the logs are flushed and the position is saved.
int CProfessionalRecovery::Scan(const char*) {
    SavedScanRegistry& registry = session_->Registry();
    const bool resuming = resumeSavedScan_;
    if (!resuming) registry.BeginNewScan();

    bool useFreeExtents = false;
    if (quick_) {
        quick_->SetProgressCallbacks(scanProgress_, nullptr, userData_, kScaleQuickPhase);
        // Free extents are used only if the map could be built, the quick scan succeeded and the
        // boot geometry fits; any one failing widens the sweep to the whole target.
        useFreeExtents = quick_->BuildAllocationMap() == 0;
        MeasureVolumeSectors();
        const std::string quickLog = resuming ? SavedLogName("Fast_") : std::string();
        // A quick engine that cannot read its file system (damaged metadata)
        // stops nothing: the sweep then covers the whole target.
        if (quick_->Scan(resuming ? quickLog.c_str() : nullptr) != 0) useFreeExtents = false;
        if (!bootGeometryFits_) useFreeExtents = false;
    }
    OpenSubEngines();
    (void)fat_.ReadFatBootGeometry();
    carver_.Context().tsRanges.clear();

    const auto s = static_cast<std::uint64_t>(sectorSize_);
    // At 512 bytes a sector this gives 128 sectors, at 4096 it gives 16; the lower bound of 1
    // covers sectors larger than a chunk.
    const std::uint64_t chunkSectors = std::max<std::uint64_t>(1, kChunkBytes / s);

    Sweep sweep;
    // Needed for a continued scan too: the total and the volume's end are not among the saved
    // values and must be worked out again.
    bool moreExtents = FirstExtent(useFreeExtents, &sweep.extent, &sweep.total);
    useFreeExtents = moreExtents;
    if (resuming) {
        // The order is the one used by SaveScan below: extent start, extent size, offset, sectors
        // swept, files found. Both places must change together.
        const auto& p = savedScanEntry_.progress;
        sweep.extent = {p[0], p[1]};
        sweep.offset = p[2];
        sweep.base = p[3];
        sweep.filesFound = p[4];
        // If the saved extent was already the tail, NextExtent must not ask for free extents
        // again.
        inTail_ = useFreeExtents && sweep.extent.pos >= volumeEnd_;
        // Cleared so that a second Scan on this object starts a new one.
        resumeSavedScan_ = false;
    }

    // The extents are read ahead of the ordered pass: each is a run of the
    // pipeline, queued while the blocks in flight can hold more.
    SweepPipeline pipeline(reader_, static_cast<std::uint32_t>(s), SweepThreads(),
                           static_cast<std::uint32_t>(chunkSectors), {&ntfs_, &fat_, &carver_});
    std::uint64_t runId = 0;
    std::uint64_t lastRunId = 0;
    // Run 0 is the current extent, minus what an earlier scan already swept. A finished extent has
    // nothing to queue and the loop below never asks for it.
    if (sweep.offset < sweep.extent.size) {
        pipeline.Queue(0, {startSector_ + sweep.extent.pos + sweep.offset, sweep.extent.size - sweep.offset});
    }
    std::deque<Range> ahead;  // extents after the current one, queued
    std::uint64_t aheadSectors = 0;
    Range lastQueued = sweep.extent;
    // FirstExtent returned false for a whole-target sweep, which has no second extent.
    bool allQueued = !moreExtents;
    auto queueAhead = [&] {
        // Stops at the extent count or once enough sectors are waiting. The size is tested before
        // adding, so a single extent larger than the capacity is still queued.
        while (!allQueued && ahead.size() < kMaxExtentsAhead && aheadSectors < pipeline.CapacitySectors()) {
            Range next = lastQueued;
            if (!NextExtent(useFreeExtents, &next)) {
                allQueued = true;
                break;
            }
            ahead.push_back(next);
            aheadSectors += next.size;
            lastQueued = next;
            // Ids are given in queue order from 1, and runId grows by one with each extent taken
            // from the deque, so the two stay in step.
            pipeline.Queue(++lastRunId, {startSector_ + next.pos, next.size});
        }
    };
    queueAhead();

    progress_.Start();
    bool stopped = false;
    while (!stopped) {
        while (sweep.offset < sweep.extent.size) {
            const std::uint64_t remaining = sweep.extent.size - sweep.offset;
            const std::uint64_t n = std::min(chunkSectors, remaining);
            const std::uint64_t first = startSector_ + sweep.extent.pos + sweep.offset;
            const SweepPipeline::Chunk chunk = pipeline.Take(runId, first, static_cast<std::uint32_t>(n));
            std::uint64_t overshoot = 0;
            std::optional<std::uint64_t> stoppedAt;
            // A chunk read in part is classified as far as it arrived; the rest is skipped.
            if (chunk.got > 0) overshoot = ClassifyChunk(sweep, chunk, first, &stoppedAt);
            if (stoppedAt) {
                // Stopped inside a carve's end search: that file was not
                // recorded, so a continued scan starts again at its sector.
                sweep.base += *stoppedAt;
                sweep.offset += *stoppedAt;
                sweep.result = CancelCode;
                stopped = true;
                break;
            }
            const std::uint64_t advance = n + overshoot;
            // An item can reach past the end of its extent; the surplus is not counted, so the
            // swept sum cannot exceed the extent's sectors.
            sweep.base += std::min(advance, remaining);
            sweep.offset = advance >= remaining ? sweep.extent.size : sweep.offset + advance;

            sweep.remainingSeconds = progress_.Estimate(sweep.base, sweep.total);
            if (progress_.HasCallback()) {
                // The sweep's share runs from 10 to 110: with 500 of 2000 sectors done, it reports
                // 35. The test for 0 avoids a division by zero.
                const int percent = sweep.total == 0 ? 110 : static_cast<int>(sweep.base * 100 / sweep.total + 10);
                const int answer =
                    progress_.Report(percent, sweep.remainingSeconds, sweep.base, sweep.total, GetRecordCount());
                // The offset is already past this chunk, so a continued scan starts with the next
                // one and does not record the same finds again.
                if (answer != 0) {
                    sweep.result = answer;
                    stopped = true;
                    break;
                }
            }
        }
        if (stopped) break;
        // Refilled before the test for an empty queue, so the sweep ends only when NextExtent has
        // nothing more to give.
        queueAhead();
        if (ahead.empty()) break;
        sweep.extent = ahead.front();
        ahead.pop_front();
        aheadSectors -= sweep.extent.size;
        ++runId;
        sweep.offset = 0;
    }

    (void)fat_.FinishSweep(stopped);
    (void)ntfs_.FinishSweep(stopped);
    // Reported only when the sweep ran to its end, so a stopped scan never shows as complete.
    if (!stopped) (void)progress_.ReportAt(kScaleWholeScan, 100, 0);
    // The logs first: a continued scan trusts what the saved entry names.
    for (IFoundRecordSource* source : Sources()) {
        if (source != nullptr) (void)source->FlushLog();
    }
    // After a full sweep the offset equals the size of the last extent, so continuing from this
    // entry finds no sectors left in it.
    registry.SaveScan(rootLabel_, diskNumber_, startSector_, sectorCount_,
                      {sweep.extent.pos, sweep.extent.size, sweep.offset, sweep.base, sweep.filesFound},
                      registry.GetScanFolder(), imagePath_);
    imagePath_.clear();
    return sweep.result;
}

// Returns null for an unknown kind, and also for a quick record when there is no quick engine, so
// callers must test the result.
IFoundRecordSource* CProfessionalRecovery::EngineOf(const ScanLogRecord& record) {
    if (IsQuickEngineKind(record.engineKind)) return quick_.get();
    switch (record.engineKind) {
        case kEngineProfessionalNtfs: return &ntfs_;
        case kEngineProfessionalFat: return &fat_;
        case kEngineFileType: return &carver_;
        default: return nullptr;
    }
}

// The first entry is null when there is no quick engine; every loop over this list has to skip it.
std::array<IFoundRecordSource*, 4> CProfessionalRecovery::Sources() {
    return {quick_.get(), &fat_, &ntfs_, &carver_};
}

// The quick engine must stay first: SearchInto compares the other engines' files with what it has
// already collected from it.
std::array<IFoundRecordSource*, 3> CProfessionalRecovery::FileSystemSources() {
    return {quick_.get(), &fat_, &ntfs_};
}

// With a folder, asks only the engine that recorded it; carved results have no children. Without
// one, level 0 merges the top entries of every engine and ignores single failures, while any other
// level is an error. The sort covers the whole list, including entries the caller already had in
// it.
int CProfessionalRecovery::ListChildren(const ScanLogRecord* folder, int folderLevel,
                                        std::vector<ScanLogRecord>& list) {
    int result = 0;
    if (folder != nullptr) {
        if (folder->engineKind == kEngineFileType) return 0;
        IFoundRecordSource* engine = EngineOf(*folder);
        if (engine == nullptr) return 0;
        result = engine->ListChildren(folder, folderLevel, list);
    } else if (folderLevel != 0) {
        return kErrorInvalidParameter;
    } else {
        for (IFoundRecordSource* engine : Sources()) {
            if (engine != nullptr) (void)engine->ListChildren(nullptr, 0, list);
        }
    }
    SortByRecordOrder(list);
    return result;
}

int CProfessionalRecovery::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    *count = 0;
    if (folder != nullptr) {
        IFoundRecordSource* engine = EngineOf(*folder);
        return engine == nullptr ? 0 : engine->CountFiles(folder, folderLevel, count);
    }
    if (folderLevel != 0) return kErrorInvalidParameter;
    for (IFoundRecordSource* engine : Sources()) {
        std::uint32_t part = 0;
        // An engine that fails adds nothing, and the sum of the others is still returned as a
        // success.
        if (engine != nullptr && engine->CountFiles(nullptr, 0, &part) == 0) *count += part;
    }
    return 0;
}

std::uint64_t CProfessionalRecovery::GetRecordCount() {
    return (quick_ ? quick_->GetRecordCount() : 0) + fat_.GetRecordCount() + ntfs_.GetRecordCount() +
           carver_.GetRecordCount();
}

// The path is emptied first, so a carved record or an unknown kind yields success with an empty
// path.
int CProfessionalRecovery::GetFullPath(const ScanLogRecord& record, std::string* path) {
    path->clear();
    if (record.engineKind == kEngineFileType) return 0;
    IFoundRecordSource* engine = EngineOf(record);
    return engine == nullptr ? 0 : engine->GetFullPath(record, path);
}

int CProfessionalRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) {
    // Unlike in ListChildren, null does not mean the root here: no single engine could be chosen
    // for it.
    if (record == nullptr) return kErrorInvalidParameter;
    IFoundRecordSource* engine = EngineOf(*record);
    return engine == nullptr ? 0 : engine->Recover(record, destinationPath, rootDepth);
}

int CProfessionalRecovery::ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                                        std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) {
    IFoundRecordSource* engine = EngineOf(record);
    return engine == nullptr ? 0 : engine->ReadFileData(record, previewPath, buffer, byteCount, progress, userData);
}

int CProfessionalRecovery::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    searchCallback_ = callback;
    searchUserData_ = userData;
    // Reaches the quick engine only if OpenOn has already created it.
    if (quick_) quick_->SetSearchCallback(callback, userData);
    fat_.SetSearchCallback(callback, userData);
    ntfs_.SetSearchCallback(callback, userData);
    carver_.SetSearchCallback(callback, userData);
    return 0;
}

int CProfessionalRecovery::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    FoundListSink sink(list);
    const int result = SearchInto(filter, sink);
    // A list is ordered as a whole, whatever it held before.
    SortByRecordOrder(list);
    return result;
}

namespace {

// Where file-system results' data starts, to drop carved copies of them.
// Of results starting at one sector the one last in listing order counts.
class DataStarts {
public:
    // Only appends. Finish has to run after the last Add and before the first Covers, whose binary
    // search needs sorted sectors without repeats.
    void Add(std::uint64_t sector, std::uint64_t size, std::string_view name) {
        entries_.push_back({sector, size, static_cast<std::uint32_t>(names_.size()),
                            static_cast<std::uint32_t>(name.size())});
        names_.append(name);
    }
    void Finish() {
        // A stable sort keeps results of one sector in the order they were added, which the tie
        // rule below depends on.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.sector < b.sector; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (kept > 0 && entries_[kept - 1].sector == entries_[i].sector) {
                // Listing order is by name without regard to case, ties as they came.
                if (AsciiCaseCompare(NameOf(entries_[i]), NameOf(entries_[kept - 1])) >= 0) entries_[kept - 1] = entries_[i];
                continue;
            }
            entries_[kept++] = entries_[i];
        }
        entries_.resize(kept);
    }
    // Whether a carved record is the file found at its start sector.
    bool Covers(const ScanLogRecord& carved) const {
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), carved.locationSector,
                                         [](const Entry& e, std::uint64_t sector) { return e.sector < sector; });
        if (it == entries_.end() || it->sector != carved.locationSector) return false;
        const std::string ext = AsciiLowerCopy(ExtensionOf(carved.Name()));
        const std::string fsExt = AsciiLowerCopy(ExtensionOf(NameOf(*it)));
        // Either the extension or the size has to agree, so a carved file at a reused sector that
        // differs in both is kept. A "thm" file holds a JPEG picture and is therefore carved as
        // "jpg".
        return ext == fsExt || (fsExt == "thm" && ext == "jpg") || carved.size == it->size;
    }

private:
    struct Entry {
        std::uint64_t sector;
        std::uint64_t size;
        // An offset instead of a view, because names_ may move its characters whenever it grows.
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
    };
    std::string_view NameOf(const Entry& e) const { return std::string_view(names_).substr(e.nameOffset, e.nameLength); }

    std::vector<Entry> entries_;
    std::string names_;
};

}  // namespace

// Searches the file-system engines first and the carver last, because a carved record can be
// judged only once all file starts are known. New results are sorted among themselves, and
// whatever the sink held before keeps its place.
int CProfessionalRecovery::SearchInto(const std::string& filter, IFoundFileSink& sink) {
    const std::size_t first = sink.Count();
    // Where a file-system result's data starts.
    const auto s = static_cast<std::uint64_t>(sectorSize_);
    // Yields an absolute sector, comparable with a carved record's location, or false when the
    // start cannot be told.
    auto dataStart = [&](const ScanLogRecord& r, std::uint64_t* sector) {
        if (r.engineKind == kEngineFastNtfs || r.engineKind == kEngineProfessionalNtfs) {
            RunList runs;
            if (ntfs_.ReadDataRunsAt(r.locationSector, &runs) != 0 || runs.empty() || r.clusterBytes <= 0) return false;
            // The first run's cluster is relative to the partition: with a start of 2048,
            // 4096-byte clusters and 512-byte sectors, cluster 100 lies at 2048 + 800 = 2848.
            const std::int64_t cluster = runs.front().offset;
            if (cluster < 0) return false;
            *sector = r.partitionStartSector + static_cast<std::uint64_t>(cluster) *
                                                   static_cast<std::uint64_t>(r.clusterBytes) / s;
            return true;
        }
        if (r.engineKind == kEngineFastFat || r.engineKind == kEngineProfessionalFat ||
            r.engineKind == kEngineFastExfat) {
            if (r.entryId != 0) {
                // Data clusters are numbered from 2. With a partition start of 63, a data start of
                // 1000 and 8 sectors a cluster, entry 5 lies at 1063 + 24 = 1087.
                const std::uint64_t perCluster = r.clusterBytes > 0 ? static_cast<std::uint64_t>(r.clusterBytes) / s : 0;
                *sector = r.partitionStartSector + r.dataStartSector + (static_cast<std::uint64_t>(r.entryId) - 2) * perCluster;
            } else {
                // The subtraction below is unsigned and would wrap to a huge sector without this
                // test.
                if (r.partitionStartSector + r.dataStartSector < 32) return false;
                *sector = r.partitionStartSector + r.dataStartSector - 32;
            }
            return true;
        }
        return false;
    };
    auto isQuick = [](const ScanLogRecord& r) {
        return r.engineKind == kEngineFastFat || r.engineKind == kEngineFastNtfs || r.engineKind == kEngineFastExfat;
    };
    // The quick engine is searched first: a rebuilt record of a file it
    // listed too (its directory sector found again in free space) is the same
    // file, and only one is kept.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> quickFiles;
    // Empty files have no data to compare by place, so they are matched by name alone.
    std::unordered_set<std::string> quickEmpty;
    bool quickSorted = false;
    DataStarts starts;
    // Decides for each file-system result whether it is passed on. Quick files are remembered and
    // passed on, folders are passed on without comparison, and a rebuilt file is dropped if the
    // quick engine listed the same one.
    auto takeFileSystem = [&](const ScanLogRecord& r) {
        std::uint64_t sector = 0;
        const bool known = dataStart(r, &sector);
        if (isQuick(r) || r.isFolder != 0) {
            if (isQuick(r) && r.isFolder == 0) {
                if (r.size == 0) {
                    quickEmpty.insert(std::string(r.Name()));
                } else if (known) {
                    quickFiles.emplace_back(sector, r.size);
                    quickSorted = false;
                }
            }
        } else {
            // Sorted only when the first rebuilt file needs the lookup, and again only if quick
            // files were added since.
            if (!quickSorted) {
                std::sort(quickFiles.begin(), quickFiles.end());
                quickSorted = true;
            }
            // Start and size must both match: a quick file at sector 2848 with 5000 bytes drops a
            // rebuilt one with the same pair, but not one with 5001. A file with data but no known
            // start is kept.
            if (r.size == 0 ? quickEmpty.count(std::string(r.Name())) != 0
                            : known && std::binary_search(quickFiles.begin(), quickFiles.end(),
                                                          std::make_pair(sector, r.size))) {
                return;
            }
        }
        if (known) starts.Add(sector, r.size, r.Name());
        sink.Add(r);
    };
    for (IFoundRecordSource* engine : FileSystemSources()) {
        if (engine == nullptr) continue;
        FoundPartSink part(sink, takeFileSystem, false);
        const int result = engine->SearchInto(filter, part);
        // Only a cancel ends the search early, with the results so far sorted; any other failure
        // leaves the remaining engines to be searched.
        if (result == CancelCode) {
            sink.SortFrom(first);
            return result;
        }
    }
    starts.Finish();
    FoundPartSink carved(
        sink,
        [&](const ScanLogRecord& r) {
            if (!starts.Covers(r)) sink.Add(r);
        },
        false);
    const int carvedResult = carver_.SearchInto(filter, carved);
    sink.SortFrom(first);
    return carvedResult == CancelCode ? CancelCode : 0;
}

}  // namespace sl
