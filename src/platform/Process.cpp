/*
 * Runs child programs, either collecting their output or leaving them on their own. RunProcess
 * sets up the pipes, starts the child through Spawn, and then one poll loop feeds its input,
 * gathers its output and watches for exit, stop request and deadline. How the loop ends decides
 * whether the child has already been reaped, is ended with its group, or is left to a background
 * thread. Each child leads its own process group, which is why signals go to the negative pid.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Errors.h"

extern char** environ;

namespace sl {

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    // Takes ownership of fd; a descriptor held before is closed first.
    void Reset(int fd) { Close(); fd_ = fd; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The caller's environment with the extra entries added or replacing theirs.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            // Whole names are compared, so an extra "PATH=/x" replaces PATH but not PATHEXT.
            if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
        }
        if (!replaced) entries.emplace_back(entry);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the vector
// is in use. The closing null ends the list for posix_spawn.
std::vector<char*> PointerVector(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Spawn attributes shared by every child: a process group of its own (so a
// timeout can end everything it started), default signal handling and an
// empty signal mask whatever this process has set.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attr_);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setpgroup(&attr_, 0);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
    const posix_spawnattr_t* Get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Waits on a thread of its own, so the caller goes on at once and the ended child does not stay a
// zombie. The exit status is dropped.
void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Resolves argv[0] and spawns. Returns 0 or an error number.
int Spawn(const std::vector<std::string>& argv, FileActions& actions, const std::vector<std::string>& extraEnv,
          pid_t* pid) {
    if (argv.empty() || argv[0].empty()) return kErrorInvalidParameter;
    // The search uses this process's PATH, even when extraEnv holds another one for the child.
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) return kErrorFileNotFound;
    // posix_spawn wants writable char pointers, so it gets copies. The child still sees argv[0] as
    // given, not the resolved path.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnvironment(extraEnv);
    std::vector<char*> argp = PointerVector(args);
    std::vector<char*> envp = PointerVector(env);
    SpawnAttributes attributes;
    const int rc = ::posix_spawn(pid, program.c_str(), actions.Get(), attributes.Get(), argp.data(), envp.data());
    // posix_spawn returns its error number instead of setting errno.
    return rc == 0 ? 0 : ErrorFromErrno(rc);
}

// Sets the exit code or the signal, whichever applies; the other field keeps its value.
void Decode(int status, ProcessResult& result) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Ends the child's process group: SIGTERM, then SIGKILL after the grace time.
void EndGroup(pid_t pid, std::chrono::milliseconds grace, ProcessResult& result) {
    ::kill(-pid, SIGTERM);
    const auto until = Clock::now() + grace;
    int status = 0;
    while (Clock::now() < until) {
        // Checks without blocking so that the grace time can run out. A child that ends within it
        // is reaped here and its real status recorded.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            Decode(status, result);
            ::kill(-pid, SIGKILL);  // whatever it started and left behind
            return;
        }
        // With no child left to wait for there is no status to record.
        if (r < 0 && errno != EINTR) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so a blocking wait is acceptable here.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
    }
    Decode(status, result);
}

}  // namespace

std::string FindProgram(std::string_view name) {
    if (name.empty()) return {};
    // A name with a slash is taken as a path and PATH is not searched.
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return IsExecutableFile(path) ? path : std::string();
    }
    const char* pathVariable = std::getenv("PATH");
    const std::string_view path = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin" the entries start at 0 and 9; start then becomes 14, past the size of
    // 13, and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view folder = path.substr(start, end - start);
        // An empty entry would mean the current folder; it is not searched.
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate(folder);
            candidate += '/';
            candidate += name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors out of started programs. The copies made by dup2 lack the
    // flag, so the child keeps just its standard streams.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = LastError();
        return result;
    }
    Fd outRead(outPipe[0]);
    Fd outWrite(outPipe[1]);
    Fd errRead;
    Fd errWrite;
    // When merged, errRead stays closed and the loop skips it; the child's error text arrives in
    // result.out.
    if (!options.mergeStderr) {
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            result.error = LastError();
            return result;
        }
        errRead.Reset(errPipe[0]);
        errWrite.Reset(errPipe[1]);
    }
    // Standard input is a socket so that writing to a child that has gone
    // gives EPIPE through MSG_NOSIGNAL instead of a SIGPIPE in this process.
    Fd inWrite;
    Fd inRead;
    if (!options.stdinData.empty()) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            result.error = LastError();
            return result;
        }
        inWrite.Reset(pair[0]);
        inRead.Reset(pair[1]);
        ::shutdown(pair[0], SHUT_RD);
        ::shutdown(pair[1], SHUT_WR);
    }

    FileActions actions;
    if (inRead.Get() >= 0) {
        ::posix_spawn_file_actions_adddup2(actions.Get(), inRead.Get(), 0);
    } else {
        ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(actions.Get(), outWrite.Get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.Get(), options.mergeStderr ? outWrite.Get() : errWrite.Get(), 2);
    if (!options.workingDirectory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(actions.Get(), options.workingDirectory.c_str());
    }
    pid_t pid = -1;
    result.error = Spawn(argv, actions, options.extraEnvironment, &pid);
    // Nothing was started, so there is no child to end; the Fd objects close the pipes.
    if (result.error != 0) return result;
    // The child has its own copies now. While this process held a write end, reading would never
    // reach end of file, and an open inRead would hide that the child is gone.
    outWrite.Close();
    errWrite.Close();
    inRead.Close();
    // A blocking send could wait on a child that is itself waiting for its output to be read.
    if (inWrite.Get() >= 0) ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);

    // A timeout of zero or less means no limit; the deadline is then not looked at.
    const bool limited = options.timeout.count() > 0;
    const auto deadline = Clock::now() + options.timeout;
    std::size_t written = 0;
    bool exited = false;
    // Counts rounds after the child was reaped. With waits of up to 10 ms, a silent holder of the
    // pipes gets about a second.
    int drainRounds = 0;
    std::vector<char> buffer(64 * 1024);

    auto keep = [&](std::string& into, const char* data, std::size_t n) {
        // With a limit of 10 and 8 bytes stored, a chunk of 5 adds 2 and sets outputTruncated.
        // Reading goes on past the limit, so the child does not block on a full pipe.
        const std::size_t room = options.maxOutputBytes > into.size() ? options.maxOutputBytes - into.size() : 0;
        if (n > room) result.outputTruncated = true;
        into.append(data, n < room ? n : room);
    };

    for (;;) {
        // Once reaped, the pid must not be waited for again.
        if (!exited) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                Decode(status, result);
            }
        }
        // Exit alone is not enough, as the pipes may still hold unread output.
        if (exited && outRead.Get() < 0 && errRead.Get() < 0) break;
        // Something the child started may hold the pipes open after it has
        // gone; it gets a short while to finish writing.
        if (exited && ++drainRounds > 100) {
            ::kill(-pid, SIGKILL);
            break;
        }
        // Tested before the deadline, so a run that meets both counts as stopped, not timed out.
        if (options.stop != nullptr && options.stop->load() && !exited) {
            result.stopped = true;
            break;
        }
        if (limited && Clock::now() >= deadline) {
            if (exited) {
                ::kill(-pid, SIGKILL);  // what it left behind still holds the pipes
            } else {
                result.timedOut = true;
            }
            break;
        }

        pollfd fds[3];
        int count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outRead.Get() >= 0) {
            outIndex = count;
            fds[count++] = {outRead.Get(), POLLIN, 0};
        }
        if (errRead.Get() >= 0) {
            errIndex = count;
            fds[count++] = {errRead.Get(), POLLIN, 0};
        }
        if (inWrite.Get() >= 0) {
            inIndex = count;
            fds[count++] = {inWrite.Get(), POLLOUT, 0};
        }
        // A short wait, because neither the child's exit nor the stop flag wakes poll. It is cut
        // down further when the deadline is nearer.
        int wait = 10;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < wait) wait = static_cast<int>(left < 0 ? 0 : left);
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.error = LastError();
            break;
        }
        // Any event counts, including a hang-up: read then returns what is left and finally 0.
        if (outIndex >= 0 && fds[outIndex].revents != 0) {
            const ssize_t n = ::read(outRead.Get(), buffer.data(), buffer.size());
            if (n > 0) {
                keep(result.out, buffer.data(), static_cast<std::size_t>(n));
                // The callback gets the whole chunk even beyond the output limit. The view is
                // valid only during the call, as the buffer is reused. Returning false leaves the
                // child running.
                if (options.onOutput && !options.onOutput(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
                    result.detached = true;
                    break;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Closing takes the pipe out of later polls, which a hang-up would otherwise wake
                // at once every round.
                outRead.Close();
            }
        }
        if (errIndex >= 0 && fds[errIndex].revents != 0) {
            const ssize_t n = ::read(errRead.Get(), buffer.data(), buffer.size());
            if (n > 0) {
                keep(result.err, buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                errRead.Close();
            }
        }
        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            const std::string& data = options.stdinData;
            // May accept only part of the data; written remembers where the next round continues.
            const ssize_t n = ::send(inWrite.Get(), data.data() + written, data.size() - written, MSG_NOSIGNAL);
            if (n > 0) written += static_cast<std::size_t>(n);
            // Closing after the last byte gives the child its end of input. A failed send ends the
            // feeding but not the run.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= data.size()) inWrite.Close();
        }
    }

    // Closed before the child is dealt with, so a child blocked on a full pipe is released.
    outRead.Close();
    errRead.Close();
    inWrite.Close();
    if (result.detached) {
        // A child that has already exited was reaped in the loop.
        if (!exited) ReapInBackground(pid);
    } else if ((result.timedOut || result.stopped) && !exited) {
        EndGroup(pid, options.killGrace, result);
    } else if (!exited) {
        // Left the loop on a poll failure: do not leave the child behind.
        EndGroup(pid, options.killGrace, result);
    }
    return result;
}

// Reports only whether the start worked. The child has no connection to this process's standard
// streams, and its exit status is not kept.
int StartDetachedProcess(const std::vector<std::string>& argv) {
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = Spawn(argv, actions, {}, &pid);
    if (error == 0) ReapInBackground(pid);
    return error;
}

}  // namespace sl
