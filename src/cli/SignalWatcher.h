#pragma once
// Ctrl-C is the cancel button: SIGINT is blocked in every thread and a watcher
// thread waits for it and calls the action for each one; the action may wait
// for the job, and later interrupts wait for it to return.

#include <atomic>
#include <functional>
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

// Blocks SIGINT, SIGTERM and the watcher's wake signal (SIGUSR2) in the
// calling thread (call first in main, so every later thread inherits it).
void BlockInterrupts();

}  // namespace sl::cli
