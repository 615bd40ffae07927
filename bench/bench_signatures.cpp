// Throughput of DetectFileType: on random sectors (the path the next-file
// test takes on almost every sector of a carved file) and on a sweep over an
// image of the sample files.
//
//   ninja -C build bench_signatures && build/bench/bench_signatures
//
// Reports bytes per second per core (the benchmark runs on one thread).

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "signature/Signatures.h"

namespace {

constexpr std::size_t kSector = 512;

std::vector<unsigned char> RandomSectors(std::size_t bytes) {
    std::vector<unsigned char> out(bytes);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<unsigned char>(state >> (8 * k));
    }
    return out;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[65536];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// The samples back to back at sector boundaries, each followed by a few
// random sectors, repeated to a few MiB.
std::vector<unsigned char> MixedImage() {
    const std::string folder = std::string(SL_FIXTURE_DIR) + "/samples";
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<unsigned char> image;
    const std::vector<unsigned char> noise = RandomSectors(8 * kSector);
    while (image.size() < 16u << 20 && !names.empty()) {
        for (const auto& name : names) {
            const auto file = ReadFile(folder + "/" + name);
            image.insert(image.end(), file.begin(), file.end());
            image.resize((image.size() + kSector - 1) / kSector * kSector, 0);
            image.insert(image.end(), noise.begin(), noise.end());
        }
    }
    return image;
}

struct Disk {
    explicit Disk(std::vector<unsigned char> bytes) {
        source = std::make_shared<sl::MemorySource>(std::move(bytes));
        sl::OpenSourceReader(source, &reader);
        context.reader = &reader;
        context.sectorSize = kSector;
    }
    std::shared_ptr<sl::MemorySource> source;
    sl::DiskReader reader;
    sl::SignatureContext context;
};

void BM_DetectRandomSectors(benchmark::State& state) {
    Disk disk(RandomSectors(static_cast<std::size_t>(state.range(0)) << 20));
    const unsigned char* bytes = disk.source->bytes().data();
    std::uint64_t recognised = 0;
    for (auto _ : state) {
        sl::DetectedFile found;
        for (std::uint64_t n = 0; n < disk.reader.sectorCount; ++n)
            if (sl::DetectFileType(disk.context, bytes + n * kSector, kSector, n, 0, disk.reader.sectorCount, -1, 0,
                                   &found) != 87)
                ++recognised;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * disk.source->bytes().size()));
    state.counters["recognised"] = static_cast<double>(recognised);
}
BENCHMARK(BM_DetectRandomSectors)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sweep as the signature engine does it: a recognised file is skipped whole.
void BM_SweepMixedImage(benchmark::State& state) {
    Disk disk(MixedImage());
    const unsigned char* bytes = disk.source->bytes().data();
    std::uint64_t files = 0;
    for (auto _ : state) {
        disk.context.tsRanges.clear();
        files = 0;
        sl::DetectedFile found;
        for (std::uint64_t n = 0; n < disk.reader.sectorCount;) {
            if (sl::DetectFileType(disk.context, bytes + n * kSector, kSector, n, 0, disk.reader.sectorCount, -1, 0,
                                   &found) == 0) {
                ++files;
                n += std::max<std::uint64_t>(1, (found.size + kSector - 1) / kSector);
            } else {
                ++n;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * disk.source->bytes().size()));
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_SweepMixedImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
