#pragma once
// What a job shows and asks. A job never touches a widget: it reports to its
// view while holding the job's lock, and the view (a window of the desktop
// application, or the command line) shows the texts by control name and
// answers the questions.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace sl {

class IJobView {
public:
    virtual ~IJobView() = default;
    // Controls by their layout names ("stage", "percent", "time", "sectors",
    // "totalfile", "current", "recovered"; "window" hides or shows it all).
    virtual void SetText(const std::string& control, const std::string& text) = 0;
    virtual void SetVisible(const std::string& control, bool visible) = 0;
    virtual void SetProgress(int value) = 0;
    // One finished file of a recover job; failures carry the error text.
    virtual void AddDetailRow(const std::string& path, const std::string& status, bool failed) {
        (void)path, (void)status, (void)failed;
    }
    // A question box; messageKey names the question ("MSG0709", "MSG1206", ...).
    // 1 means confirmed.
    virtual int Ask(const std::string& messageKey, const std::string& text) = 0;
    // A message to the main window (1025 scan finished, 1026 search finished).
    virtual void Post(int message) { (void)message; }
    // The job's window closes with this code: 1 done, 2 cancelled, 3 failed,
    // 4 a quick scan that could not read the file system's metadata.
    virtual void Close(int closeCode) = 0;
};

// Close codes of job windows.
enum JobCloseCode : int { kCloseDone = 1, kCloseCancelled = 2, kCloseFailed = 3, kCloseUnreadable = 4 };
inline constexpr int kMessageScanFinished = 1025;
inline constexpr int kMessageSearchFinished = 1026;

// The lock, cancelled flag and finished flag a job's worker shares with its view.
struct JobControl {
    std::mutex lock;
    bool cancelled = false;         // written and read under lock
    std::atomic<bool> finished{false};

    // Asks the cancel question while holding the lock, so the worker waits at
    // its next report; on 1 marks the job cancelled and waits for the worker.
    bool ConfirmCancel(IJobView& view, const std::string& messageKey, const std::string& question) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (view.Ask(messageKey, question) != 1) return false;
            cancelled = true;
        }
        while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }
};

}  // namespace sl
