/*
 * Scans a list of targets one after the other on the calling thread: each gets a new engine, a
 * saved full scan may be continued or discarded, and the job then blocks in the engine's Scan.
 * During Scan the engine calls a static function that leads back into the job, which updates the
 * view and answers whether to go on. A cancel travels the same way: the flag in the shared control
 * block turns that answer into CancelCode, and a Scan that returns CancelCode ends the loop.
 * Engines stay attached to their targets afterwards, where a search finds them.
 */
#include "jobs/ScanJob.h"

#include "core/IResumableScan.h"
#include "deepscan/EngineFactory.h"
#include "disks/VolumeEnumerator.h"
#include "platform/BlockDevices.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "scanlog/SavedScanRegistry.h"

namespace sl {

namespace {

// The size of the sectors a full scan of the target counts: 512 for an
// image, the disk's own sector for a disk (sysfs; the device is not opened).
std::uint32_t SweepSectorBytes(const ScanTarget& target) {
    if (!target.IsDiskTarget()) return 512;
    std::string path;
    BlockDeviceInfo info;
    // The || skips the description when no path was found; either failure falls back to 512, as
    // does a reported size of 0, so the rate is never computed from zero-byte sectors.
    if (DiskDevicePath(target.volume->diskNumber, &path) != 0 || DescribeBlockDevice(path, &info) != 0) return 512;
    return info.logicalSectorSize != 0 ? info.logicalSectorSize : 512;
}

}  // namespace

std::unique_ptr<IFileRecoveryParse> MakeEngineThroughFactory(const ScanTarget& target, int scanKind,
                                                             std::shared_ptr<ScanSession> session) {
    // Relies on IsDiskTarget being true only when volume is set, since volume is dereferenced
    // unchecked.
    if (target.IsDiskTarget()) {
        const DiskVolumeInfo& v = *target.volume;
        return CreateDiskEngine(v.diskNumber, v.startSector, v.sectorCount, v.letter, scanKind, std::move(session));
    }
    return CreateImageEngine(target.imagePath, target.imageNumber, scanKind, std::move(session));
}

std::shared_ptr<ScanSession> MakeScanSession(const std::vector<ScanTarget*>& targets) {
    std::vector<DiskVolumeInfo> volumes;
    // Null targets and targets without a volume are passed over. The volumes are copied, so a
    // later change to a target's volume does not reach the session.
    for (const ScanTarget* target : targets)
        if (target != nullptr && target->volume) volumes.push_back(*target->volume);
    return std::make_shared<ScanSession>(ScanSession::DefaultScanLogDirectory(),
                                         std::make_shared<EnumeratedVolumeQueries>(std::move(volumes)));
}

// Members are initialised in the order the class declares them, so session_ can be built from
// targets_; the parameter targets is already moved from by then.
ScanJob::ScanJob(std::vector<ScanTarget*> targets, int scanKind, IJobView& view, TextSource messages,
                 EngineMaker makeEngine, std::shared_ptr<ScanSession> session)
    : targets_(std::move(targets)),
      scanKind_(scanKind),
      view_(view),
      messages_(std::move(messages)),
      session_(session ? std::move(session) : MakeScanSession(targets_)),
      makeEngine_(std::move(makeEngine)) {
    if (!makeEngine_) {
        // Captures a copy of the shared pointer rather than this, so the session lives as long as
        // the maker does.
        makeEngine_ = [session = session_](const ScanTarget& target, int kind) {
            return MakeEngineThroughFactory(target, kind, session);
        };
    }
}

std::string ScanJob::StageText(const ScanTarget& target) const {
    if (target.IsDiskTarget()) {
        const std::uint16_t letter = target.volume->letter;
        return IsLetter(letter) ? FormatText(messages_("MSG0701"), static_cast<char>(letter))
                                : FormatText(messages_("MSG0702"), static_cast<int>(letter));
    }
    return messages_("MSG0703") + " " + FileNameOf(target.imagePath);
}

std::string ScanJob::TimeText(int remainingSeconds) const {
    if (remainingSeconds == -1) return messages_("MSG0705");
    return messages_("MSG0708") + DurationText(remainingSeconds);
}

// The finished flag is set first, so anything that Post or Close sets off already sees the job as
// ended. Without post the view closes but no scan-finished message is sent.
void ScanJob::Finish(int closeCode, bool post) {
    control_.finished = true;
    if (post) view_.Post(kMessageScanFinished);
    view_.Close(closeCode);
}

void ScanJob::Run() {
    if (targets_.empty()) {
        control_.finished = true;
        view_.Close(kCloseDone);
        return;
    }
    bool unreadable = false;
    for (ScanTarget* target : targets_) {
        view_.SetText("stage", StageText(*target));
        // Destroys the old engine before the new one is built; the assignment alone would let both
        // exist for a moment.
        target->engine.reset();
        target->engine = makeEngine_(*target, scanKind_);
        // One engine that cannot be made ends the whole job; the targets after it are not scanned.
        if (!target->engine) {
            Finish(kCloseFailed, false);
            return;
        }
        auto* resumable = dynamic_cast<IResumableScan*>(target->engine.get());
        if (scanKind_ != kScanKindFull) {
            session_->Registry().BeginNewScan();
        } else if (resumable != nullptr && resumable->ResumeSavedScan()) {
            // Set before the question, because the view may read it through SavedScanFinished
            // while the question is open.
            savedScanFinished_ = SavedScanRegistry::IsFinishedScan(resumable->SavedScanFolder());
            view_.SetVisible("window", false);
            // Any answer but 1 discards the saved scan. Its folder is noted first, then the engine
            // is told not to resume, and only then is the folder deleted.
            if (view_.Ask("MSG1206", messages_("MSG1206")) != 1) {
                const std::string folder = resumable->SavedScanFolder();
                resumable->ClearResumeSavedScan();
                session_->Registry().DeleteSavedScan(folder);
            }
            view_.SetVisible("window", true);
        }
        // Both values belong to the current target and must be ready before Scan, whose progress
        // calls use them; samples left from the previous target would distort the rate.
        sectorBytes_ = SweepSectorBytes(*target);
        rate_.Reset();
        target->engine->SetProgressCallbacks(&ScanJob::ScanProgress, nullptr, this, kScaleWholeScan);
        const int result = target->engine->Scan(nullptr);
        if (scanKind_ == kScanKindFull) {
            // The cancelled flag is tested besides the result, since a cancel may come after the
            // last progress call and Scan can then still return 0.
            SavedScanRegistry::MarkFinished(session_->ScanFolder(), result == 0 && !control_.cancelled);
        }
        // Leaves the loop rather than the method, so a cancelled scan still posts its finished
        // message.
        if (result == CancelCode) break;
        // A quick scan that cannot read its file system found nothing for a
        // reason the user must hear: the full scan may still find the files.
        if (result != 0 && scanKind_ != kScanKindFull && !control_.cancelled) unreadable = true;
    }
    Finish(unreadable ? kCloseUnreadable : kCloseDone, true);
}

bool ScanJob::Cancel() { return control_.ConfirmCancel(view_, "MSG0709", messages_("MSG0709")); }

int ScanJob::ScanProgress(void* userData, int percent, int scale, int remainingSeconds, std::uint64_t sectorsDone,
                          std::uint64_t sectorsTotal, std::uint64_t entriesFound, int) {
    return static_cast<ScanJob*>(userData)->OnProgress(percent, scale, remainingSeconds, sectorsDone, sectorsTotal,
                                                       entriesFound);
}

int ScanJob::OnProgress(int percent, int scale, int remainingSeconds, std::uint64_t sectorsDone,
                        std::uint64_t sectorsTotal, std::uint64_t entriesFound) {
    // Maps the engine's percentage onto its share of the bar, rounding down: 50 percent at scale
    // 40 shows 20, and 33 at scale 50 shows 16.
    const int shown = percent * scale / 100;
    std::lock_guard<std::mutex> guard(control_.lock);
    if (control_.cancelled) return CancelCode;
    view_.SetText("time", TimeText(remainingSeconds));
    view_.SetProgress(shown);
    view_.SetText("percent", fmt::format("{} {}%", messages_("MSG0704"), shown));
    // A total of 0 means there are no sector counts to show, so the labels are hidden instead of
    // keeping old figures.
    if (sectorsTotal != 0) {
        view_.SetText("sectors", fmt::format("{} {} / {}", messages_("MSG0706"), sectorsDone, sectorsTotal));
        view_.SetText("totalfile", fmt::format("{} {}", messages_("MSG0707"), entriesFound));
        view_.SetVisible("sectors", true);
        view_.SetVisible("totalfile", true);
        ShowRate(sectorsDone);
    } else {
        view_.SetVisible("sectors", false);
        view_.SetVisible("totalfile", false);
        view_.SetVisible("rate", false);
    }
    return 0;
}

void ScanJob::ShowRate(std::uint64_t sectorsDone) {
    // The multiplication is done in 64 bits: 2048 sectors of 512 bytes are added as 1048576 bytes.
    rate_.Add(now_ ? now_() : ProgressClock::now(), sectorsDone * sectorBytes_);
    double bytesPerSecond = 0;
    // Nothing until a few seconds are measured: a first guess would jump about.
    const bool known = rate_.Rate(&bytesPerSecond);
    view_.SetText("rate", known ? RateText(bytesPerSecond) : std::string());
    view_.SetVisible("rate", known);
}

}  // namespace sl
