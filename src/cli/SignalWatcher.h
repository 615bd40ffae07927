#pragma once
// Ctrl-C is the cancel button: SIGINT is blocked in every thread and a watcher
// thread waits for it and calls the action for each one; the action may wait
// for the job, and later interrupts wait for it to return.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace sl::cli {

class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> onInterrupt);
    ~SignalWatcher();
    bool Interrupted() const { return interrupted_; }
    // Takes an interrupt that is pending right now, without waiting for the
    // watcher thread to see it; true when there was one.
    bool TakePending();

private:
    std::function<void()> onInterrupt_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

// Ctrl-C as the command line's cancel button, the same for every command:
// each interrupt cancels the job being watched at that moment. One that comes
// between two jobs is kept and cancels the next job as soon as it is watched,
// so no interrupt is lost. With kSecondStopsAtOnce the first interrupt says
// so and a second ends the program at once (status 130); with kEachCancels
// (a copy that must leave its map whole) every interrupt only cancels.
class Interrupts {
public:
    enum Policy { kSecondStopsAtOnce, kEachCancels };
    explicit Interrupts(Policy policy) : policy_(policy) {}
    // cancel is called (on the watcher thread, or here for an interrupt that
    // came before) while the job runs; Unwatch before the job ends.
    void Watch(std::function<void()> cancel);
    void Unwatch();
    // Whether any interrupt has come.
    bool Seen();

private:
    void Interrupted();

    const Policy policy_;
    std::mutex mutex_;
    std::function<void()> cancel_;
    bool seen_ = false;
    SignalWatcher watcher_{[this] {
        std::lock_guard<std::mutex> guard(mutex_);
        Interrupted();
    }};
};

// Blocks SIGINT, SIGTERM and the watcher's wake signal (SIGUSR2) in the
// calling thread (call first in main, so every later thread inherits it).
void BlockInterrupts();

}  // namespace sl::cli
