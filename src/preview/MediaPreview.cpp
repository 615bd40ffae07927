/*
 * Starts the audio and video players of the tools folder and stops them again. StartVideoPreview
 * hands a command to a detached thread, where WatchVideoPlayer blocks in RunProcess until the
 * output shows a "%" or the player ends. No handle to a running player is kept: StopPlayers
 * searches /proc for this user's processes whose executable is one of the two players, so it also
 * finds those started earlier.
 */
#include "preview/MediaPreview.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace sl {

namespace {

// The executable a process runs, "" when it cannot be read.
std::string ExecutableOf(pid_t pid) {
    // readlink does not terminate what it writes, so the string is cut to the returned length
    // below.
    std::string buffer(4096, '\0');
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    buffer.resize(static_cast<std::size_t>(n));
    // A program replaced on disk (a rebuild) while it runs.
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux appends this mark to the link target; without the cut, "/x/Player (deleted)" would not
    // match "/x/Player" in StopPlayers.
    if (buffer.size() > kDeleted.size() && buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        buffer.resize(buffer.size() - kDeleted.size());
    }
    return buffer;
}

// The exe links in /proc hold resolved paths, so a tools folder reached through a symbolic link
// would match nothing unless it is resolved too.
std::string CanonicalOrSame(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Gone, or ended and only waiting to be reaped.
bool HasEnded(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the process exists.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one to find. In "42 (Player) Z 1" the state letter is two characters after it.
    const auto close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X'));
}

void Signal(pid_t pid, int signal) {
    // A player started by us leads a process group of its own with the
    // programs it started; one that does not is ended alone.
    if (::getpgid(pid) == pid) {
        ::kill(-pid, signal);
    } else {
        ::kill(pid, signal);
    }
}

}  // namespace

std::string DefaultToolsFolder() { return ApplicationFolder() + "tools/"; }

std::vector<std::string> VideoPlayerCommand(const std::string& playerPath, const std::string& mediaPath) {
    return {playerPath, "-aspect", "16:9",    "-vo", "direct3d", "-lavdopts", "threads=4", "-geometry",
            "845:260",  "-x",      "326",     "-y",  "189",      mediaPath};
}

int StartAudioPreview(const std::string& previewPath, const std::string& toolsFolder) {
    return StartDetachedProcess({toolsFolder + "Player1", previewPath});
}

VideoPreviewResult WatchVideoPlayer(const std::vector<std::string>& command) {
    ProcessOptions options;
    options.timeout = std::chrono::milliseconds(0);  // it ends itself, or is stopped with the players
    // Merged so that a "%" counts on either output stream.
    options.mergeStderr = true;
    options.maxOutputBytes = 64 * 1024;
    // Returns false once a piece holds "%"; the detached flag tested below then tells playing from
    // ended.
    options.onOutput = [](std::string_view piece) { return piece.find('%') == std::string_view::npos; };
    const ProcessResult r = RunProcess(command, options);
    if (r.error != 0) return VideoPreviewResult::kNotStarted;
    return r.detached ? VideoPreviewResult::kPlaying : VideoPreviewResult::kFailed;
}

void StartVideoPreview(const std::string& mediaPath, std::function<void(VideoPreviewResult)> onResult,
                       const std::string& toolsFolder) {
    std::vector<std::string> command = VideoPlayerCommand(toolsFolder + "Player", mediaPath);
    // The thread outlives this call, so it owns its command and callback. Whatever onResult refers
    // to must still exist when it runs.
    std::thread([command = std::move(command), onResult = std::move(onResult)] {
        const VideoPreviewResult result = WatchVideoPlayer(command);
        if (onResult) onResult(result);
    }).detach();
}

int StopPlayers(const std::string& toolsFolder) {
    const std::string players[] = {CanonicalOrSame(toolsFolder + "Player"), CanonicalOrSame(toolsFolder + "Player1")};
    const uid_t self = ::getuid();
    const pid_t own = ::getpid();
    std::vector<pid_t> ended;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // /proc also has entries such as "self" and "meminfo"; only names that are numbers to the
        // last character are processes.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == own) continue;
        struct stat st {};
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (::stat(folder.c_str(), &st) != 0 || st.st_uid != self) continue;
        const std::string exe = ExecutableOf(static_cast<pid_t>(pid));
        if (exe.empty() || (exe != players[0] && exe != players[1])) continue;
        Signal(static_cast<pid_t>(pid), SIGTERM);
        ended.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);

    // One deadline for all: the players were signalled together, so several stuck ones still take
    // about one second in total, not one each.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (pid_t pid : ended) {
        while (!HasEnded(pid) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Those still running at the deadline are killed; they count in the result like the
        // others.
        if (!HasEnded(pid)) Signal(pid, SIGKILL);
    }
    return static_cast<int>(ended.size());
}

}  // namespace sl
