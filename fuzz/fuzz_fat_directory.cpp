// The formatted-volume FAT engine fed arbitrary sectors. The first input byte
// picks how: as the deep scan does (only sectors that pass the FAT sector
// tests) or every sector regardless, and forwards or backwards; the rest is
// the target. Then the tree is built, listed, and found files are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fat/CProfessionalFatRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Paths.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanSession.h"
#include "signature/FatDirectorySectors.h"

namespace {
// Where the engines write: a scan log directory of this fuzzer's own.
std::shared_ptr<sl::ScanSession> gSession;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Scan logs go to a folder of their own, emptied after every input.
    static std::string home = [] {
        char pattern[] = "/tmp/sectorlark-fuzz-profat-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    gSession = std::make_shared<sl::ScanSession>(home + "/ScanLog");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSector = 512;
    constexpr std::size_t kMaxImage = 1 << 20;
    if (size < 1 || size > kMaxImage) return 0;
    const std::uint8_t mode = data[0];
    std::vector<unsigned char> image(data + 1, data + size);
    image.resize(std::max<std::size_t>(8 * kSector, (image.size() + kSector - 1) / kSector * kSector), 0);
    const std::vector<unsigned char> sectors = image;
    {
        sl::CProfessionalFatRecovery engine(gSession);
        (void)engine.OpenSource(std::make_shared<sl::MemorySource>(std::move(image)), 1);
        (void)engine.StartFatLog(nullptr);
        (void)engine.ReadFatBootGeometry();
        const std::size_t count = sectors.size() / kSector;
        const bool everySector = (mode & 1) != 0;
        const bool backwards = (mode & 2) != 0;
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t s = backwards ? count - 1 - n : n;
            const unsigned char* bytes = sectors.data() + s * kSector;
            if (sl::IsFolderStartSector(bytes, kSector)) {
                engine.OnFolderStartSector(bytes, s);
            } else if (everySector || sl::IsDirectorySector(bytes, kSector)) {
                engine.OnDirectorySector(bytes, s);
            }
        }
        (void)engine.FinishFatTree();

        std::deque<std::pair<sl::ScanLogRecord, int>> queue;
        std::vector<sl::ScanLogRecord> root;
        (void)engine.ListChildren(nullptr, 0, root);
        for (const auto& r : root) queue.push_back({r, 1});
        std::uint32_t files = 0;
        (void)engine.CountFiles(nullptr, 0, &files);
        std::vector<unsigned char> buffer(4096);
        for (int visited = 0; !queue.empty() && visited < 500; ++visited) {
            auto [record, level] = queue.front();
            queue.pop_front();
            std::string path;
            (void)engine.GetFullPath(record, &path);
            if (record.isFolder != 0) {
                std::vector<sl::ScanLogRecord> children;
                (void)engine.ListChildren(&record, level, children);
                for (const auto& c : children) queue.push_back({c, level + 1});
            } else {
                // A name without an extension is read into memory.
                sl::ScanLogRecord copy = record;
                copy.SetName("found");
                std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size());
                std::string preview;
                (void)engine.ReadFileData(copy, &preview, buffer.data(), &bytes, nullptr, nullptr);
            }
        }
    }
    (void)sl::RemoveTree(gSession->Registry().ScanLogDirectory());
    return 0;
}
