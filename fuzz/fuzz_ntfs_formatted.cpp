// Any bytes as a target swept by the formatted-volume NTFS engine: every
// sector that starts with "FILE" is handed over as a found record, the folder
// tree is finished, and every found file is listed, placed and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzSupport.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Paths.h"
#include "scanlog/PreviewFiles.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanSession.h"

namespace {
// Where the engines write: a scan log directory of this fuzzer's own.
std::shared_ptr<sl::ScanSession> gSession;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string home = "/tmp/sectorlark-fuzz-pro-ntfs-" + std::to_string(getpid());
    gSession = std::make_shared<sl::ScanSession>(home + "/ScanLog");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    {
        std::vector<unsigned char> image(data, data + size);
        image.resize((image.size() + 511) / 512 * 512 + 1024, 0);
        sl::CProfessionalNtfsRecovery engine(gSession);
        if (engine.OpenSource(std::make_shared<sl::MemorySource>(image), 1001) != 0) return 0;
        gSession->Registry().BeginNewScan();
        (void)engine.StartNtfsLog(nullptr);
        for (std::size_t at = 0; at + 512 <= image.size(); at += 512) {
            const unsigned char* sector = image.data() + at;
            if (sector[0] != 'F' || sector[1] != 'I' || sector[2] != 'L' || sector[3] != 'E') continue;
            const std::size_t length = std::min<std::size_t>(8192, image.size() - at);
            (void)engine.GuessClusterSize(sector, length);
            (void)engine.OnFileRecord(sector, length, at / 512, 0, 0);
            // A folder handed back while finishing, under a number of its own.
            (void)engine.OnFileRecord(sector, length, at / 512, 1, static_cast<std::uint32_t>(at / 512));
        }
        (void)engine.FinishNtfsTree();
        int budget = 256;
        fuzz::WalkFoundTree(engine, gSession->PreviewFolder(), nullptr, 0, &budget, [&](const sl::ScanLogRecord& r) {
            sl::RunList runs;
            (void)engine.ReadDataRunsAt(r.locationSector, &runs);
            (void)engine.LocateVolume(r.entryId, r.locationSector);
        });
        std::vector<sl::ScanLogRecord> found;
        (void)engine.Search(".other|.txt|.jpg|.bin", found);
        std::uint32_t count = 0;
        (void)engine.CountFiles(nullptr, 0, &count);
    }
    // Each run starts from an empty scan folder.
    (void)sl::RemoveTree(gSession->Registry().GetScanFolder());
    return 0;
}
