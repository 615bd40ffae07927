// The full scan over small real FAT and NTFS volumes whose boot sectors and
// $MFT records have been damaged: the input picks a volume and lists byte
// patches into its boot sector, backup boot sector, first $MFT records or
// $MFTMirr; the full scan then opens the image, runs its quick engine and
// sweeps it, and every found record is listed and read into memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzSupport.h"
#include "deepscan/CProfessionalRecovery.h"
#include "platform/ByteView.h"
#include "platform/Paths.h"
#include "scanlog/PreviewFiles.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanSession.h"

namespace {

std::shared_ptr<sl::ScanSession> gSession;
std::string gImagePath;
std::vector<std::vector<unsigned char>> gVolumes;

std::vector<unsigned char> ReadSeed(const char* name) {
    std::ifstream in(std::string(SL_FUZZ_SEED_DIR) + "/" + name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where an area of the volume starts: 0 boot sector, 1 backup boot sector
// (FAT32: sector 6; NTFS: the last sector), 2 the first $MFT records, 3 $MFTMirr.
std::size_t AreaStart(const std::vector<unsigned char>& image, bool ntfs, unsigned area) {
    const sl::ByteView boot(image.data(), image.size());
    switch (area % 4) {
        case 0: return 0;
        case 1: return ntfs ? image.size() - 512 : 6 * 512;
        case 2:
        case 3: {
            if (!ntfs) return 512;  // FAT: the FSInfo sector and what follows
            const std::uint64_t cluster = boot.U64(area % 4 == 2 ? 0x30 : 0x38);
            const std::uint64_t bytes = cluster * boot.U8(0x0D) * 512;
            return bytes < image.size() ? static_cast<std::size_t>(bytes) : 0;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string home = "/tmp/sectorlark-fuzz-sweep-" + std::to_string(getpid());
    (void)sl::MakeDirectories(home);
    gSession = std::make_shared<sl::ScanSession>(home + "/ScanLog");
    // Two threads: the read-ahead and the parallel classification are
    // fuzzed too, without a pool of every core per input.
    gSession->SetSweepThreads(2);
    gImagePath = home + "/volume.img";
    for (const char* seed : {"fuzz_classify/fat32", "fuzz_fat_image/fat16", "fuzz_ntfs_image/volume.bin"}) {
        std::vector<unsigned char> volume = ReadSeed(seed);
        if (volume.empty()) std::abort();  // the seeds are part of the build
        // Room past the volume for the sweep to reach.
        volume.resize(std::max<std::size_t>(65536, (volume.size() + 511) / 512 * 512), 0);
        gVolumes.push_back(std::move(volume));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::size_t which = data[0] % gVolumes.size();
    const bool ntfs = which == 2;
    std::vector<unsigned char> image = gVolumes[which];
    // Patches of four bytes: area, offset (two bytes), value.
    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::size_t start = AreaStart(image, ntfs, data[at]);
        const std::size_t offset = start + ((data[at + 1] | (data[at + 2] << 8)) % 2048);
        if (offset < image.size()) image[offset] = data[at + 3];
    }
    {
        std::FILE* file = std::fopen(gImagePath.c_str(), "wb");
        if (file == nullptr) return 0;
        const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
        std::fclose(file);
        if (!written) return 0;
    }
    {
        sl::CProfessionalRecovery engine(gSession);
        (void)engine.OpenImage(gImagePath, 1001);
        (void)engine.Scan(nullptr);
        int budget = 256;
        fuzz::WalkFoundTree(engine, gSession->PreviewFolder(), nullptr, 0, &budget, [](const sl::ScanLogRecord&) {});
    }
    gSession->ForgetScan();
    (void)sl::RemoveTree(gSession->Registry().ScanLogDirectory());
    return 0;
}
