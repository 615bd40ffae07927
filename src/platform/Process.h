#pragma once
// Runs an outside program with captured output: posix_spawn with an argument
// vector (never a shell), pipes drained through poll, a time limit, and the
// child's whole process group ended when the limit passes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

struct ProcessOptions {
    // Zero means no limit.
    std::chrono::milliseconds timeout{10000};
    // How long the group has after SIGTERM before SIGKILL.
    std::chrono::milliseconds killGrace{500};
    // Written to the child's standard input, which is then closed.
    std::string stdinData;
    // Bytes kept of each stream; the rest is read and dropped so the child
    // never blocks on a full pipe.
    std::size_t maxOutputBytes = 1 << 20;
    // Standard error goes into the standard output pipe.
    bool mergeStderr = false;
    // Empty: the caller's folder.
    std::string workingDirectory;
    // "NAME=value" entries added to (or replacing in) the caller's environment.
    std::vector<std::string> extraEnvironment;
    // Called with every piece read from standard output. Answering false
    // stops the run at once: the pipes are closed and the child is left
    // running (it is reaped in the background), as a media player that has
    // shown it plays is left to itself.
    std::function<bool(std::string_view piece)> onOutput;
    // Set by another thread to end the run early (the user gave up waiting):
    // the child's group is ended as on a timeout.
    const std::atomic<bool>* stop = nullptr;
};

struct ProcessResult {
    // 0 when the program ran; kErrorFileNotFound when it does not exist, or
    // the error of the failed pipe or spawn.
    int error = 0;
    // Exit status when the child exited, else -1.
    int exitCode = -1;
    // The signal that ended the child, else 0.
    int signal = 0;
    bool timedOut = false;
    // Ended through options.stop.
    bool stopped = false;
    // onOutput answered false; the child may still run.
    bool detached = false;
    bool outputTruncated = false;
    std::string out;
    std::string err;

    bool Succeeded() const { return error == 0 && !timedOut && !stopped && exitCode == 0; }
};

// argv[0] is the program: a path when it holds "/", else looked up on PATH.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program with its standard streams on /dev/null in a process group
// of its own and does not wait for it (it is reaped in the background).
// Returns 0 or the error of the spawn.
int StartDetachedProcess(const std::vector<std::string>& argv);

// The full path of a program found on PATH (or the name itself when it holds
// "/" and is executable); "" when there is none.
std::string FindProgram(std::string_view name);

}  // namespace sl
