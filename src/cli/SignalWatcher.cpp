#include "cli/SignalWatcher.h"

#include <signal.h>

#include <ctime>

namespace sl::cli {

namespace {

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void BlockInterrupts() {
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
    thread_ = std::thread([this] {
        const sigset_t set = InterruptSet();
        const timespec wait{0, 200'000'000};
        while (!stop_) {
            if (sigtimedwait(&set, nullptr, &wait) > 0) {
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

SignalWatcher::~SignalWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace sl::cli
