#include "core/ScanProgress.h"

#include <fmt/format.h>

#include <climits>

namespace sl {

namespace {

// Samples closer together than this are merged, so that a fast scan that
// reports every chunk keeps a few dozen samples, not thousands.
constexpr auto kSpacing = std::chrono::milliseconds(250);

}  // namespace

int ScaleOf(ScanPhase phase) {
    switch (phase) {
        case ScanPhase::kQuickPhase: return kScaleQuickPhase;
        case ScanPhase::kSweepPhase: return kScaleSweepPhase;
        case ScanPhase::kWholeScan: break;
    }
    return kScaleWholeScan;
}

ScanPhase PhaseOfScale(int scale) {
    if (scale == kScaleQuickPhase) return ScanPhase::kQuickPhase;
    if (scale == kScaleSweepPhase) return ScanPhase::kSweepPhase;
    return ScanPhase::kWholeScan;
}

RateWindow::RateWindow(std::chrono::milliseconds window, std::chrono::milliseconds minimum)
    : window_(window), minimum_(minimum) {}

void RateWindow::Reset() {
    samples_.clear();
    any_ = false;
}

void RateWindow::Add(ProgressClock::time_point at, std::uint64_t done) {
    if (!any_) {
        samples_.push_back({at, done});
        latest_ = {at, done};
        any_ = true;
        return;
    }
    // A clock that goes back measures afresh. A total below the latest is
    // taken as it comes: an end search reads ahead of the sweep and reports
    // where it reads, a few sectors against many seconds of work.
    if (at < latest_.at) {
        Reset();
        Add(at, done);
        return;
    }
    latest_ = {at, done};
    if (at - samples_.back().at >= kSpacing) samples_.push_back(latest_);
    // One sample at or before the window's start stays as the anchor.
    while (samples_.size() >= 2 && samples_[1].at <= at - window_) samples_.pop_front();
}

bool RateWindow::Rate(double* perSecond) const {
    if (!any_ || samples_.empty()) return false;
    const Sample& anchor = samples_.front();
    const auto span = latest_.at - anchor.at;
    if (span < minimum_ || span.count() <= 0) return false;
    const double seconds = std::chrono::duration<double>(span).count();
    *perSecond = latest_.done > anchor.done ? static_cast<double>(latest_.done - anchor.done) / seconds : 0.0;
    return true;
}

int RateWindow::RemainingSeconds(std::uint64_t left) const {
    double rate = 0;
    if (!Rate(&rate) || rate <= 0) return -1;
    const double seconds = static_cast<double>(left) / rate;
    return seconds >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(seconds + 0.5);
}

std::string RateText(double bytesPerSecond) {
    const double megabytes = bytesPerSecond / 1e6;
    return megabytes >= 100 ? fmt::format("{:.0f} MB/s", megabytes) : fmt::format("{:.1f} MB/s", megabytes);
}

ProgressReporter::ProgressReporter(ProgressNow now) : now_(std::move(now)) {}

void ProgressReporter::Set(ScanProgressCallback callback, void* userData, int scale) {
    callback_ = callback;
    userData_ = userData;
    phase_ = PhaseOfScale(scale);
}

int ProgressReporter::Report(int percent, int remainingSeconds, std::uint64_t sectorsDone, std::uint64_t sectorsTotal,
                             std::uint64_t entriesFound) const {
    return ReportAt(Scale(), percent, remainingSeconds, sectorsDone, sectorsTotal, entriesFound);
}

int ProgressReporter::ReportAt(int scale, int percent, int remainingSeconds, std::uint64_t sectorsDone,
                               std::uint64_t sectorsTotal, std::uint64_t entriesFound) const {
    if (callback_ == nullptr) return 0;
    return callback_(userData_, percent, scale, remainingSeconds, sectorsDone, sectorsTotal, entriesFound, 0);
}

void ProgressReporter::Start() {
    lastReport_ = lastEstimate_ = Now();
    rate_.Reset();
    remainingSeconds_ = -1;
}

bool ProgressReporter::Due() {
    const auto now = Now();
    if (now - lastReport_ < kReportInterval) return false;
    lastReport_ = now;
    return true;
}

int ProgressReporter::Estimate(std::uint64_t done, std::uint64_t total) {
    const auto now = Now();
    rate_.Add(now, done);
    if (phase_ == ScanPhase::kQuickPhase) return -1;
    if (now - lastEstimate_ >= kEstimateInterval) {
        lastEstimate_ = now;
        remainingSeconds_ = rate_.RemainingSeconds(total > done ? total - done : 0);
    }
    return remainingSeconds_;
}

}  // namespace sl
