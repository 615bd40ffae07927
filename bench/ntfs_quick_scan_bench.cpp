// Quick scan of an NTFS image against `ntfsundelete --scan` and `fls -r -d`
// on the same image in the same run. Each scan runs in its own process, so
// that its wall time and peak resident memory are its own; the image is read
// once first so that all three find it in the page cache.
//
//   bench/make-ntfs-bench-image.sh /tmp/bench.img     (2 GiB, 100,000 files, half deleted)
//   build/bench/ntfs_quick_scan_bench /tmp/bench.img [ROUNDS]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "deepscan/EngineFactory.h"
#include "platform/Paths.h"
#include "scanlog/SavedScanRegistry.h"

namespace {

struct Measured {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

Measured InChild(const std::function<int()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
        _exit(body());
    }
    Measured m;
    if (pid < 0) return m;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

int Exec(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
}

int QuickScan(const std::string& image, const std::string& home) {
    const auto session = std::make_shared<sl::ScanSession>(home + "/ScanLog");
    session->Registry().BeginNewScan();
    auto engine = sl::CreateImageEngine(image, sl::kFirstImageNumber, sl::kScanKindQuick, session);
    if (!engine) return 2;
    const int result = engine->Scan(nullptr);
    std::fprintf(stderr, "  (quick scan wrote %llu entries)\n", static_cast<unsigned long long>(engine->GetRecordCount()));
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    char pattern[] = "/tmp/sectorlark-bench-XXXXXX";
    const std::string home = mkdtemp(pattern) ? pattern : "/tmp/sectorlark-bench";

    // Warm the page cache with one plain read of the image.
    InChild([&] { return Exec({"cat", image}); });

    for (int round = 1; round <= rounds; ++round) {
        const Measured ours = InChild([&] { return QuickScan(image, home); });
        const Measured undelete = InChild([&] { return Exec({"ntfsundelete", "--scan", image}); });
        const Measured fls = InChild([&] { return Exec({"fls", "-r", "-d", image}); });
        (void)sl::RemoveTree(home + "/ScanLog");
        fmt::print("round {}:\n", round);
        fmt::print("  sectorlark quick scan  {:8.3f} s  peak RSS {:7} KiB  exit {}\n", ours.seconds, ours.peakKb,
                   ours.status);
        fmt::print("  ntfsundelete --scan    {:8.3f} s  peak RSS {:7} KiB  exit {}\n", undelete.seconds,
                   undelete.peakKb, undelete.status);
        fmt::print("  fls -r -d              {:8.3f} s  peak RSS {:7} KiB  exit {}\n", fls.seconds, fls.peakKb,
                   fls.status);
        fmt::print("  ratio to ntfsundelete  {:.3f}\n", ours.seconds / undelete.seconds);
        fmt::print("  ratio to fls           {:.3f}\n", ours.seconds / fls.seconds);
    }
    (void)sl::RemoveTree(home);
    return 0;
}
