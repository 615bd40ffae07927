/*
 * Turns SIGINT and SIGTERM into ordinary function calls on a thread that waits for them, and
 * passes them to the job being watched. The signals must be blocked before any thread starts. A
 * pending signal is taken either by the waiting thread or by a caller of TakePending; both ways
 * end in Interrupted, under one mutex.
 */
#include "cli/SignalWatcher.h"

#include <signal.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "cli/Commands.h"

namespace sl::cli {

namespace {

// Leaves out the wake signal, so that TakePending cannot swallow it.
sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Sent to the watcher thread alone to end its wait at once, so that a
// command ends when its work does.
constexpr int kWakeSignal = SIGUSR2;

sigset_t WatchedSet() {
    sigset_t set = InterruptSet();
    sigaddset(&set, kWakeSignal);
    return set;
}

}  // namespace

// sigtimedwait needs its signals blocked: left unblocked, they would take their default action and
// end the process.
void BlockInterrupts() {
    const sigset_t set = WatchedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
    thread_ = std::thread([this] {
        const sigset_t set = WatchedSet();
        // The wake signal ends the wait; the timeout is only a fallback.
        const timespec wait{1, 0};
        while (!stop_) {
            const int signal = sigtimedwait(&set, nullptr, &wait);
            if (signal == SIGINT || signal == SIGTERM) {
                interrupted_ = true;
                onInterrupt_();
            }
        }
    });
}

bool SignalWatcher::TakePending() {
    const sigset_t set = InterruptSet();
    const timespec now{0, 0};
    if (sigtimedwait(&set, nullptr, &now) <= 0) return false;
    interrupted_ = true;
    return true;
}

void Interrupts::Watch(std::function<void()> cancel) {
    std::lock_guard<std::mutex> guard(mutex_);
    cancel_ = std::move(cancel);
    // Interrupted already calls cancel_, so the other branch must not run as well, or one
    // interrupt would cancel twice.
    if (watcher_.TakePending()) Interrupted();
    else if (seen_ && cancel_) cancel_();
}

void Interrupts::Unwatch() {
    std::lock_guard<std::mutex> guard(mutex_);
    cancel_ = nullptr;
}

bool Interrupts::Seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (watcher_.TakePending()) Interrupted();
    return seen_;
}

// The caller holds mutex_, which guards seen_ and cancel_.
void Interrupts::Interrupted() {
    if (policy_ == kSecondStopsAtOnce) {
        if (seen_) {
            fmt::print(stderr, "\nsectorlark-cli: interrupted again; stopping at once\n");
            std::fflush(stderr);
            ::_exit(kExitCancelled);
        }
        fmt::print(stderr, "\nCancelling (press Ctrl-C again to stop at once)...\n");
    }
    seen_ = true;
    if (cancel_) cancel_();
}

SignalWatcher::~SignalWatcher() {
    // Set before the wake signal, so that the woken loop finds it and ends.
    stop_ = true;
    if (thread_.joinable()) {
        (void)pthread_kill(thread_.native_handle(), kWakeSignal);
        thread_.join();
    }
}

}  // namespace sl::cli
