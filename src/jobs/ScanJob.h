#pragma once
// Scans the chosen targets one after the other: makes each target's engine
// through the factory, decides whether a saved deep scan is continued, and
// shows the engine's progress through the job's view. Its scan session says
// where the engines write; jobs with sessions of their own run side by side.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/JobView.h"
#include "core/ScanProgress.h"
#include "core/ScanTarget.h"
#include "scanlog/ScanSession.h"

namespace sl {

// The text of a message key of the language in use.
using TextSource = std::function<std::string(const std::string& key)>;

// Makes the engine of a target for a scan kind; the factory by default.
using EngineMaker = std::function<std::unique_ptr<IFileRecoveryParse>(const ScanTarget&, int scanKind)>;
std::unique_ptr<IFileRecoveryParse> MakeEngineThroughFactory(const ScanTarget& target, int scanKind,
                                                             std::shared_ptr<ScanSession> session);

// A session on the application-data folder whose volume queries answer for
// the targets' own volumes.
std::shared_ptr<ScanSession> MakeScanSession(const std::vector<ScanTarget*>& targets);

class ScanJob {
public:
    // Without makeEngine the factory makes the engines with the job's
    // session; without a session the job makes its own (MakeScanSession).
    ScanJob(std::vector<ScanTarget*> targets, int scanKind, IJobView& view, TextSource messages,
            EngineMaker makeEngine = nullptr, std::shared_ptr<ScanSession> session = nullptr);

    // The worker: runs every target on the calling thread and closes the view.
    void Run();
    // The cancel button: asks MSG0709 and, when confirmed, waits for the worker.
    bool Cancel();

    JobControl& Control() { return control_; }
    // Threads a full scan examines the target on (0, the default: the
    // processors available). Set before Run.
    void SetThreads(unsigned threads) { session_->SetSweepThreads(threads); }
    ScanSession& Session() { return *session_; }
    const std::shared_ptr<ScanSession>& SharedSession() const { return session_; }
    // While the continue question is asked: whether the saved scan it offers
    // ran to its end (continuing it sweeps nothing).
    bool SavedScanFinished() const { return savedScanFinished_; }
    // The stage text of a target.
    std::string StageText(const ScanTarget& target) const;
    // The remaining-time label.
    std::string TimeText(int remainingSeconds) const;

    // Where the job's time comes from (tests hand in a fake clock).
    void SetClock(ProgressNow now) { now_ = std::move(now); }

    static int ScanProgress(void* userData, int percent, int scale, int remainingSeconds, std::uint64_t sectorsDone,
                            std::uint64_t sectorsTotal, std::uint64_t entriesFound, int reserved);

private:
    bool savedScanFinished_ = false;
    int OnProgress(int percent, int scale, int remainingSeconds, std::uint64_t sectorsDone,
                   std::uint64_t sectorsTotal, std::uint64_t entriesFound);
    void Finish(int closeCode, bool post);
    // The rate label: bytes a second over the last seconds of the sweep.
    void ShowRate(std::uint64_t sectorsDone);

    std::vector<ScanTarget*> targets_;
    int scanKind_;
    IJobView& view_;
    TextSource messages_;
    std::shared_ptr<ScanSession> session_;
    EngineMaker makeEngine_;
    JobControl control_;
    ProgressNow now_;
    RateWindow rate_;
    std::uint32_t sectorBytes_ = 512;  // of the target being scanned
};

}  // namespace sl
