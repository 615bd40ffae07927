#include "core/ScanProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace sl {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
    ProgressClock::time_point now{};
    ProgressNow Source() {
        return [this] { return now; };
    }
};

constexpr std::uint64_t kMB = 1000000;

TEST(RateWindow, FollowsTheRecentRateNotTheAverageSinceTheStart) {
    FakeClock clock;
    RateWindow window;
    std::uint64_t done = 0;
    auto run = [&](std::uint64_t bytesPerSecond, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            clock.now += 100ms;
            done += bytesPerSecond / 10;
            window.Add(clock.now, done);
        }
    };
    run(10 * kMB, 30);
    double rate = 0;
    ASSERT_TRUE(window.Rate(&rate));
    EXPECT_NEAR(rate, 10.0 * kMB, 0.1 * kMB);
    EXPECT_NEAR(window.RemainingSeconds(100 * kMB), 10, 1);

    // The disk slows down to a fifth: within a window's time the estimate
    // is that of the new rate (from the start it would still say 15 s).
    run(2 * kMB, 20);
    ASSERT_TRUE(window.Rate(&rate));
    EXPECT_NEAR(rate, 2.0 * kMB, 0.1 * kMB);
    EXPECT_NEAR(window.RemainingSeconds(100 * kMB), 50, 2);

    // And speeds up again.
    run(50 * kMB, 20);
    ASSERT_TRUE(window.Rate(&rate));
    EXPECT_NEAR(rate, 50.0 * kMB, 1.0 * kMB);
}

TEST(RateWindow, SaysNothingBeforeEnoughIsMeasuredOrWhileNothingMoves) {
    FakeClock clock;
    RateWindow window;
    double rate = 0;
    EXPECT_FALSE(window.Rate(&rate));
    EXPECT_EQ(window.RemainingSeconds(1000), -1);
    window.Add(clock.now, 0);
    for (int i = 1; i <= 20; ++i) {
        clock.now += 100ms;
        window.Add(clock.now, static_cast<std::uint64_t>(i) * 1000);
    }
    EXPECT_FALSE(window.Rate(&rate)) << "two seconds are not enough";
    EXPECT_EQ(window.RemainingSeconds(1000), -1);
    clock.now += 2s;
    window.Add(clock.now, 40000);
    EXPECT_TRUE(window.Rate(&rate));
    EXPECT_GT(window.RemainingSeconds(1000), -1);

    // A stall as long as the window: no rate, so no time.
    clock.now += 20s;
    window.Add(clock.now, 40000);
    clock.now += 1s;
    window.Add(clock.now, 40000);
    EXPECT_EQ(window.RemainingSeconds(1000), -1);

    // Reports ahead of the sweep (an end search reads on and reports where
    // it reads) come between the sweep's own: they neither reset the
    // measurement nor bend the rate by much.
    RateWindow steady;
    for (int i = 0; i <= 200; ++i) {
        clock.now += 100ms;
        steady.Add(clock.now, static_cast<std::uint64_t>(i) * 1000);
        if (i % 10 == 5) steady.Add(clock.now, static_cast<std::uint64_t>(i) * 1000 + 5000);
    }
    ASSERT_TRUE(steady.Rate(&rate));
    EXPECT_NEAR(rate, 10000.0, 500.0);
    steady.Reset();
    EXPECT_FALSE(steady.Rate(&rate));
}

TEST(RateWindow, RateText) {
    EXPECT_EQ(RateText(0), "0.0 MB/s");
    EXPECT_EQ(RateText(12.34e6), "12.3 MB/s");
    EXPECT_EQ(RateText(2345.6e6), "2346 MB/s");
}

struct Call {
    int percent, scale, remaining;
    std::uint64_t done, total, found;
};

int Record(void* user, int percent, int scale, int remaining, std::uint64_t done, std::uint64_t total,
           std::uint64_t found, int reserved) {
    EXPECT_EQ(reserved, 0);
    auto* calls = static_cast<std::vector<Call>*>(user);
    calls->push_back({percent, scale, remaining, done, total, found});
    return calls->size() >= 3 ? CancelCode : 0;
}

TEST(ProgressReporter, ThePhaseIsTheScaleAndTheAnswerComesBack) {
    for (const auto& [scale, phase] : std::vector<std::pair<int, ScanPhase>>{
             {100, ScanPhase::kWholeScan}, {9, ScanPhase::kQuickPhase}, {90, ScanPhase::kSweepPhase},
             {50, ScanPhase::kWholeScan}}) {
        EXPECT_EQ(PhaseOfScale(scale), phase) << scale;
    }
    ProgressReporter silent;
    EXPECT_EQ(silent.Report(50, -1), 0) << "no callback, nothing to stop";

    std::vector<Call> calls;
    ProgressReporter reporter;
    reporter.Set(&Record, &calls, kScaleSweepPhase);
    EXPECT_EQ(reporter.Phase(), ScanPhase::kSweepPhase);
    EXPECT_EQ(reporter.Report(20, 7, 3, 4, 5), 0);
    EXPECT_EQ(reporter.ReportAt(kScaleWholeScan, 100, 0), 0);
    EXPECT_EQ(reporter.Report(30, -1), CancelCode);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].scale, 90);
    EXPECT_EQ(calls[0].remaining, 7);
    EXPECT_EQ(calls[0].done, 3u);
    EXPECT_EQ(calls[0].total, 4u);
    EXPECT_EQ(calls[0].found, 5u);
    EXPECT_EQ(calls[1].scale, 100);
}

TEST(ProgressReporter, ThrottlesAndEstimatesFromTheRecentRate) {
    FakeClock clock;
    ProgressReporter reporter(clock.Source());
    reporter.Set(nullptr, nullptr, kScaleWholeScan);
    reporter.Start();
    EXPECT_FALSE(reporter.Due());
    clock.now += 5s;
    EXPECT_TRUE(reporter.Due());
    EXPECT_FALSE(reporter.Due());

    // 1000 sectors a second for 20 s, then 100 a second: the estimate,
    // worked out every 5 s, follows the slower rate.
    reporter.Start();
    const std::uint64_t total = 1000000;
    std::uint64_t done = 0;
    int remaining = 0;
    for (int i = 0; i < 200; ++i) {
        clock.now += 100ms;
        done += 100;
        remaining = reporter.Estimate(done, total);
        if (i < 49) EXPECT_EQ(remaining, -1) << "not before the first interval";
    }
    EXPECT_NEAR(remaining, (total - done) / 1000, 10);
    for (int i = 0; i < 300; ++i) {
        clock.now += 100ms;
        done += 10;
        remaining = reporter.Estimate(done, total);
    }
    EXPECT_NEAR(remaining, (total - done) / 100, 100);

    // The quick part of a full scan has no time of its own to show.
    reporter.Set(nullptr, nullptr, kScaleQuickPhase);
    clock.now += 10s;
    EXPECT_EQ(reporter.Estimate(done + 10000, total), -1);
}

}  // namespace
}  // namespace sl
