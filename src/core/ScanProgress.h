#pragma once
// How every engine reports a scan's progress: the phase it reports in, the
// throttle between reports, the remaining-time estimate and the call of the
// scan callback. The estimate follows the rate measured over the last few
// seconds, so a scan that slows down (a bad area, a busy disk) or speeds up
// (the page cache) shows a time that fits what it does now.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace sl {

// What a progress callback answers once the user has confirmed a cancel; an
// operation passes it back unchanged.
inline constexpr int CancelCode = -9527;

// The scales an engine is given; each stands for a phase (below).
inline constexpr int kScaleWholeScan = 100;
inline constexpr int kScaleQuickPhase = 9;
inline constexpr int kScaleSweepPhase = 90;

// Overall progress is percent * scale / 100; remainingSeconds is -1 when
// unknown; the sector and entry counts are 0 from the quick engines.
using ScanProgressCallback = int (*)(void* userData, int percent, int scale, int remainingSeconds,
                                     std::uint64_t sectorsDone, std::uint64_t sectorsTotal,
                                     std::uint64_t entriesFound, int reserved);
// The callbacks of copies, searches and preview reads.
using CopyProgressCallback = int (*)(void* userData, int percent, int scale, int errorCode,
                                     const std::string& destinationPath);
using SearchProgressCallback = int (*)(void* userData, int percent, int reserved);
using ReadProgressCallback = int (*)(void* userData, int percent, int errorCode);

// A scan of its own, the quick engine's first part of a full scan, or the
// sweep after it. The callback's scale stands for the phase: 100, 9 and 90.
enum class ScanPhase { kWholeScan, kQuickPhase, kSweepPhase };

int ScaleOf(ScanPhase phase);
// Any scale other than the two parts of a full scan is a scan of its own.
ScanPhase PhaseOfScale(int scale);

using ProgressClock = std::chrono::steady_clock;
// Where the time comes from; tests hand in a fake one.
using ProgressNow = std::function<ProgressClock::time_point()>;

// Units done per second over a recent window of time. Feed it the running
// total; it keeps a sample every quarter second or so, and answers only once
// it has measured for a minimum time.
class RateWindow {
public:
    explicit RateWindow(std::chrono::milliseconds window = std::chrono::seconds(15),
                        std::chrono::milliseconds minimum = std::chrono::seconds(3));

    void Reset();
    // done is the running total at time at (Reset starts a new measurement).
    void Add(ProgressClock::time_point at, std::uint64_t done);
    // False until the samples span the minimum time.
    bool Rate(double* perSecond) const;
    // Seconds for left more units at the recent rate; -1 while unknown
    // (not measured long enough, or nothing done in the window).
    int RemainingSeconds(std::uint64_t left) const;

private:
    struct Sample {
        ProgressClock::time_point at;
        std::uint64_t done = 0;
    };
    std::chrono::milliseconds window_;
    std::chrono::milliseconds minimum_;
    std::deque<Sample> samples_;  // oldest first, spaced by at least kSpacing
    Sample latest_;
    bool any_ = false;
};

// "12.3 MB/s" (decimal megabytes), for the views.
std::string RateText(double bytesPerSecond);

class ProgressReporter {
public:
    // Reports that only say "still going" come at most this often.
    static constexpr std::chrono::milliseconds kReportInterval{5000};
    // The remaining time is worked out again at most this often.
    static constexpr std::chrono::milliseconds kEstimateInterval{5000};

    explicit ProgressReporter(ProgressNow now = nullptr);

    // What SetProgressCallbacks hands an engine.
    void Set(ScanProgressCallback callback, void* userData, int scale);
    ScanPhase Phase() const { return phase_; }
    int Scale() const { return ScaleOf(phase_); }
    bool HasCallback() const { return callback_ != nullptr; }
    ScanProgressCallback Callback() const { return callback_; }
    void* UserData() const { return userData_; }

    // One report at the phase's scale: the callback's answer (CancelCode
    // once the user has cancelled), 0 without a callback.
    int Report(int percent, int remainingSeconds, std::uint64_t sectorsDone = 0, std::uint64_t sectorsTotal = 0,
               std::uint64_t entriesFound = 0) const;
    // The same at another scale (a full scan's last report stands for the whole).
    int ReportAt(int scale, int percent, int remainingSeconds, std::uint64_t sectorsDone = 0,
                 std::uint64_t sectorsTotal = 0, std::uint64_t entriesFound = 0) const;

    // Starts the throttle and the estimate afresh.
    void Start();
    // True at most once per report interval since Start or the last true.
    bool Due();
    // Measures done (of total, in any unit) and gives the remaining seconds,
    // worked out again once per estimate interval from the recent rate; -1
    // while unknown, and always in the quick part of a full scan (its time is
    // not the time left of the whole scan).
    int Estimate(std::uint64_t done, std::uint64_t total);
    int RemainingSeconds() const { return remainingSeconds_; }

private:
    ProgressClock::time_point Now() const { return now_ ? now_() : ProgressClock::now(); }

    ProgressNow now_;
    ScanProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
    ScanPhase phase_ = ScanPhase::kWholeScan;
    ProgressClock::time_point lastReport_{};
    ProgressClock::time_point lastEstimate_{};
    RateWindow rate_;
    int remainingSeconds_ = -1;
};

}  // namespace sl
