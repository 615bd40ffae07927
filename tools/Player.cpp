// Player and Player1: launchers of mpv for the media preview.
//
//   Player -aspect 16:9 -vo DRIVER -lavdopts threads=4 -geometry X:Y -x W -y H "FILE"
//       plays FILE in a W x H window at the screen position X, Y and writes a
//       status line with the playback percent ("A:  12%") to its standard
//       output while it plays. It exits when mpv does, with mpv's status, so
//       a file that cannot be played ends it without a percent line.
//   Player1 FILE...
//       plays the file named by the whole parameter text in a window of its
//       own.
//
// mpv is found on PATH, or at $SECTORLARK_MPV. Ending the launcher ends its
// mpv too. The video driver option is accepted and left to mpv, which
// chooses the one that fits the desktop.

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPlayingMark = "SECTORLARK-PLAYING ";
constexpr std::string_view kPositionMark = "SECTORLARK-POSITION ";

std::string FindMpv() {
    if (const char* own = std::getenv("SECTORLARK_MPV"); own != nullptr && *own != '\0') return own;
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = std::string(folder) + "/mpv";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return {};
}

struct VideoOptions {
    std::string aspect = "16:9";
    std::string threads = "4";
    std::string x = "845", y = "260", width = "326", height = "189";
    std::string file;
};

bool IsNumber(std::string_view text) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool ParseVideo(int argc, char** argv, VideoOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-aspect" && hasValue) {
            o.aspect = argv[++i];
        } else if (arg == "-vo" && hasValue) {
            ++i;
        } else if (arg == "-lavdopts" && hasValue) {
            const std::string_view value = argv[++i];
            if (value.substr(0, 8) == "threads=" && IsNumber(value.substr(8))) o.threads = value.substr(8);
        } else if (arg == "-geometry" && hasValue) {
            const std::string_view value = argv[++i];
            const auto colon = value.find(':');
            if (colon == std::string_view::npos || !IsNumber(value.substr(0, colon)) || !IsNumber(value.substr(colon + 1))) {
                return false;
            }
            o.x = value.substr(0, colon);
            o.y = value.substr(colon + 1);
        } else if ((arg == "-x" || arg == "-y") && hasValue) {
            if (!IsNumber(argv[i + 1])) return false;
            (arg == "-x" ? o.width : o.height) = argv[++i];
        } else if (o.file.empty()) {
            o.file = arg;
        } else {
            return false;
        }
    }
    return !o.file.empty();
}

// Runs mpv with its output on a pipe; the child dies with this process.
pid_t StartMpv(const std::vector<std::string>& args, int* output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(127);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        std::vector<char*> argp;
        for (const std::string& a : args) argp.push_back(const_cast<char*>(a.c_str()));
        argp.push_back(nullptr);
        ::execv(argp[0], argp.data());
        _exit(127);
    }
    ::close(fds[1]);
    *output = fds[0];
    return pid;
}

// The percent of one status text, or -1.
int PercentOf(std::string_view line, std::string_view mark) {
    if (line.substr(0, mark.size()) != mark) return -1;
    const std::string value(line.substr(mark.size()));
    char* end = nullptr;
    const double percent = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || !std::isfinite(percent)) return 0;  // unknown length: playing all the same
    return percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Whoever reads our status may stop reading; playback goes on.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string self = argv[0];
    const bool audio = self.size() >= 7 && self.compare(self.size() - 7, 7, "Player1") == 0;

    const std::string mpv = FindMpv();
    if (mpv.empty()) {
        std::fprintf(stderr, "Player: mpv is not installed\n");
        return 127;
    }
    // Without a sound device the file still plays (silently) instead of failing.
    std::vector<std::string> args = {mpv, "--no-input-terminal", "--keep-open=no", "--audio-fallback-to-null=yes"};
    if (audio) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: Player1 FILE\n");
            return 2;
        }
        std::string file = argv[1];
        for (int i = 2; i < argc; ++i) file += std::string(" ") + argv[i];
        args.insert(args.end(), {"--force-window=immediate", "--", file});
    } else {
        VideoOptions o;
        if (!ParseVideo(argc, argv, o)) {
            std::fprintf(stderr, "usage: Player -aspect A -vo V -lavdopts threads=N -geometry X:Y -x W -y H FILE\n");
            return 2;
        }
        args.insert(args.end(), {
            "--geometry=" + o.width + "x" + o.height + "+" + o.x + "+" + o.y,
            "--video-aspect-override=" + o.aspect,
            "--vd-lavc-threads=" + o.threads,
            "--force-window=immediate",
            "--term-playing-msg=" + std::string(kPlayingMark) + "${=percent-pos}",
            "--term-status-msg=" + std::string(kPositionMark) + "${=percent-pos}",
            "--",
            o.file,
        });
    }

    int output = -1;
    const pid_t pid = StartMpv(args, &output);
    if (pid < 0) {
        std::fprintf(stderr, "Player: mpv cannot be started\n");
        return 127;
    }
    bool reporting = !audio;
    int shown = -1;
    std::string line;
    char buffer[4096];
    auto take = [&](std::string_view text) {
        // Terminal control sequences that mpv puts around its status line.
        while (!text.empty() && text.front() == '\x1b') {
            const auto k = text.find('K');
            text.remove_prefix(k == std::string_view::npos ? text.size() : k + 1);
        }
        int percent = PercentOf(text, kPlayingMark);
        if (percent < 0) percent = PercentOf(text, kPositionMark);
        if (percent < 0 || percent == shown || !reporting) return;
        shown = percent;
        char status[32];
        const int n = std::snprintf(status, sizeof status, "A: %3d%%\n", percent);
        if (::write(1, status, static_cast<size_t>(n)) < 0 && errno == EPIPE) reporting = false;
    };
    for (;;) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\r' || c == '\n') {
                take(line);
                line.clear();
            } else if (line.size() < 4096) {
                line += c;
            }
        }
    }
    ::close(output);
    return Wait(pid);
}
