// Quick scan of one FAT image: prints the records found, the scan time and
// the peak resident memory. bench_fat.sh compares it with The Sleuth Kit.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "fat/CFastFatRecovery.h"
#include "scanlog/ScanSession.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_fat IMAGE\n");
        return 2;
    }
    const auto session = std::make_shared<sl::ScanSession>();
    session->Registry().BeginNewScan();
    const auto start = std::chrono::steady_clock::now();
    sl::CFastFatRecovery engine(session);
    const int opened = engine.OpenImage(argv[1], 1001);
    const int scanned = engine.Scan(nullptr);
    std::uint32_t files = 0;
    engine.CountFiles(nullptr, 0, &files);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("open %d scan %d records %llu files %u seconds %.3f peak_rss_kib %ld\n", opened, scanned,
                static_cast<unsigned long long>(engine.GetRecordCount()), files, seconds, usage.ru_maxrss);
    return opened == 0 && scanned == 0 ? 0 : 1;
}
