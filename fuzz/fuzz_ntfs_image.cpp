// A small volume of any bytes through the NTFS quick engine: open, scan,
// free extents, and reading every file found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ntfs/CFastNtfsRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Paths.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanSession.h"

namespace {
// Where the engines write: a scan log directory of this fuzzer's own.
std::shared_ptr<sl::ScanSession> gSession;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string home = "/tmp/sectorlark-fuzz-ntfs-" + std::to_string(getpid());
    gSession = std::make_shared<sl::ScanSession>(home + "/ScanLog");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    {
        sl::CFastNtfsRecovery engine(gSession);
        auto source = std::make_shared<sl::MemorySource>(std::vector<unsigned char>(data, data + size));
        if (engine.OpenSource(source, 1001) != 0) return 0;
        (void)engine.Scan(nullptr);
        (void)engine.BuildAllocationMap();
        std::uint64_t position = 0;
        std::uint64_t length = 0;
        for (int i = 0; i < 10000; ++i) {
            (void)engine.NextUnallocatedExtent(&position, &length);
            if (length == 0) break;
            position += length;
        }
        std::vector<sl::ScanLogRecord> found;
        (void)engine.Search(".other|.txt|.jpg|.bin", found);
        std::vector<unsigned char> buffer(4096);
        for (std::size_t i = 0; i < found.size() && i < 64; ++i) {
            std::uint32_t count = static_cast<std::uint32_t>(buffer.size());
            std::string preview;
            (void)engine.ReadFileData(found[i], &preview, buffer.data(), &count, nullptr, nullptr);
            std::string path;
            (void)engine.GetFullPath(found[i], &path);
        }
        std::vector<sl::ScanLogRecord> root;
        (void)engine.ListChildren(nullptr, 0, root);
    }
    // Each run starts from an empty scan folder.
    (void)sl::RemoveTree(gSession->Registry().GetScanFolder());
    return 0;
}
