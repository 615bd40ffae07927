#pragma once
// Ctrl-C is the cancel button: SIGINT is blocked in every thread and a watcher
// thread waits for it and calls the cancel action, which may wait for the job.

#include <atomic>
#include <functional>
#include <thread>

namespace sl::cli {

class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> onInterrupt);
    ~SignalWatcher();
    bool Interrupted() const { return interrupted_; }

private:
    std::function<void()> onInterrupt_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

// Blocks SIGINT and SIGTERM in the calling thread (call first in main, so
// every later thread inherits it).
void BlockInterrupts();

}  // namespace sl::cli
