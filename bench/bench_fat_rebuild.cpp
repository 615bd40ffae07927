// The formatted-FAT rebuild alone on an image held in memory: every sector
// offered as the full scan's sweep offers it, then the tree built. Reports
// the rebuild's time against one pass of the two FAT sector tests over the
// same sectors (what any sweep pays to find directory sectors), measured in
// the same run, and what was found. Usage: bench_fat_rebuild IMAGE [ROUNDS]
// (bench/make-fat-bench-image.sh makes a volume; mkfs.fat over it again
// formats it quickly).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fat/CProfessionalFatRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Paths.h"
#include "scanlog/ScanSession.h"
#include "signature/FatDirectorySectors.h"

namespace {

constexpr std::size_t kSector = 512;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_fat_rebuild IMAGE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    image.resize(image.size() / kSector * kSector);
    const std::size_t sectors = image.size() / kSector;
    if (sectors == 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    char folder[] = "/tmp/sectorlark-bench-rebuild-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;

    // Best of the rounds for each, the two alternating so that both see the
    // same machine.
    double tests = 1e9;
    double rebuild = 1e9;
    double finish = 1e9;
    std::size_t directorySectors = 0;
    std::uint64_t records = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        std::size_t found = 0;
        for (std::size_t s = 0; s < sectors; ++s) {
            const unsigned char* bytes = image.data() + s * kSector;
            found += sl::IsFolderStartSector(bytes, kSector) || sl::IsDirectorySector(bytes, kSector) ? 1 : 0;
        }
        tests = std::min(tests, Seconds(start));
        directorySectors = found;

        // A log of its own each round (the log name repeats within a minute);
        // the memory source's own copy of the image is made outside the timing.
        const auto session =
            std::make_shared<sl::ScanSession>(std::string(folder) + "/ScanLog" + std::to_string(round));
        auto source = std::make_shared<sl::MemorySource>(image);
        start = std::chrono::steady_clock::now();
        sl::CProfessionalFatRecovery engine(session);
        if (engine.OpenSource(std::move(source), 1001) != 0 ||
            engine.StartFatLog(nullptr) != 0) {
            std::fprintf(stderr, "cannot start the rebuild\n");
            return 1;
        }
        (void)engine.ReadFatBootGeometry();
        for (std::size_t s = 0; s < sectors; ++s) {
            sl::SweepSector sector;
            sector.bytes = sl::ByteView(image.data() + s * kSector, kSector);
            sector.number = s;
            sector.rest = sl::ByteView(image.data() + s * kSector, image.size() - s * kSector);
            std::uint64_t skip = 1;
            (void)engine.OfferSector(sector, {}, &skip);
        }
        const auto finishStart = std::chrono::steady_clock::now();
        if (engine.FinishSweep(false) != 0) return 1;
        finish = std::min(finish, Seconds(finishStart));
        rebuild = std::min(rebuild, Seconds(start));
        records = engine.GetRecordCount();
    }
    (void)sl::RemoveTree(folder);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("image %zu MiB, %zu directory sectors, %llu records\n", image.size() >> 20, directorySectors,
                static_cast<unsigned long long>(records));
    std::printf("sector tests only: %.4f s; rebuild (tests, parse, tree): %.4f s, of which the tree %.4f s\n", tests,
                rebuild, finish);
    std::printf("ratio rebuild / sector tests = %.2f\n", rebuild / tests);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
