#pragma once
// Pieces the fuzz targets share: a scan session of their own, an input padded
// to whole sectors with a reader over it, a walk of a found tree, and a quick
// engine run over an image of arbitrary bytes (the FAT and exFAT targets
// differ only in the engine they run).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "platform/ByteSource.h"
#include "platform/Paths.h"
#include "scanlog/PreviewFiles.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanSession.h"

namespace fuzz {

// Scan logs go to a folder of this fuzzer's own (pattern: "/tmp/name-XXXXXX"),
// emptied after every input.
inline std::shared_ptr<sl::ScanSession> MakeSession(std::string pattern) {
    const char* made = mkdtemp(pattern.data());
    return std::make_shared<sl::ScanSession>(std::string(made != nullptr ? made : "/tmp") + "/ScanLog");
}

// The input as whole sectors with one zero sector after it (recognisers read
// past a sector's end), and a reader over those bytes; false when it cannot open.
inline bool OpenPaddedImage(const std::uint8_t* data, std::size_t size, std::size_t sector,
                            std::vector<unsigned char>* image, sl::DiskReader* reader) {
    image->assign(data, data + size);
    image->resize((size + sector - 1) / sector * sector + sector, 0);
    return sl::OpenSourceReader(std::make_shared<sl::MemorySource>(*image), reader) == 0;
}

// Lists a found tree depth first (at most 16 levels, budget entries), asks
// each entry's path and reads each file that previews into memory, then hands
// it to onFile. Files that would become preview files on disk are skipped.
template <class Engine, class OnFile>
void WalkFoundTree(Engine& engine, const std::string& previewFolder, const sl::ScanLogRecord* folder, int level,
                   int* budget, const OnFile& onFile) {
    std::vector<sl::ScanLogRecord> list;
    (void)engine.ListChildren(folder, level, list);
    for (const sl::ScanLogRecord& r : list) {
        if (--*budget < 0) return;
        std::string path;
        (void)engine.GetFullPath(r, &path);
        if (r.isFolder != 0) {
            if (level < 16) WalkFoundTree(engine, previewFolder, &r, level + 1, budget, onFile);
            continue;
        }
        if (!sl::PreviewFilePath(previewFolder, r.Name()).empty()) continue;
        std::vector<unsigned char> buffer(4096);
        std::uint32_t count = static_cast<std::uint32_t>(buffer.size());
        std::string preview;
        (void)engine.ReadFileData(r, &preview, buffer.data(), &count, nullptr, nullptr);
        onFile(r);
    }
}

template <class Engine>
int RunQuickEngine(const std::shared_ptr<sl::ScanSession>& session, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxImage = 1 << 20;
    if (size > kMaxImage) return 0;
    // At least the 4096 bytes an engine reads first, in whole sectors.
    std::vector<unsigned char> image(data, data + size);
    image.resize(std::max<std::size_t>(8192, (size + 511) / 512 * 512), 0);
    {
        Engine engine(session);
        // A failed open still scans: the engine then finds nothing.
        (void)engine.OpenSource(std::make_shared<sl::MemorySource>(std::move(image)), 1);
        {
            (void)engine.Scan(nullptr);
            std::deque<std::pair<sl::ScanLogRecord, int>> folders;
            std::vector<sl::ScanLogRecord> root;
            (void)engine.ListChildren(nullptr, 0, root);
            for (const auto& r : root) folders.push_back({r, 1});
            std::uint32_t count = 0;
            (void)engine.CountFiles(nullptr, 0, &count);
            int visited = 0;
            std::vector<unsigned char> buffer(4096);
            while (!folders.empty() && visited < 500) {
                auto [record, level] = folders.front();
                folders.pop_front();
                ++visited;
                std::string path;
                (void)engine.GetFullPath(record, &path);
                if (record.isFolder != 0) {
                    std::vector<sl::ScanLogRecord> children;
                    (void)engine.ListChildren(&record, level, children);
                    for (const auto& c : children) folders.push_back({c, level + 1});
                } else if (sl::PreviewFilePath(session->PreviewFolder(), record.Name()).empty()) {
                    std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size());
                    std::string preview;
                    (void)engine.ReadFileData(record, &preview, buffer.data(), &bytes, nullptr, nullptr);
                }
            }
            (void)engine.BuildAllocationMap();
            std::uint64_t position = 0, length = 0;
            for (int i = 0; i < 100000; ++i) {
                engine.NextUnallocatedExtent(&position, &length);
                if (length == 0) break;
                position += length;
            }
        }
    }
    (void)sl::RemoveTree(session->Registry().ScanLogDirectory());
    return 0;
}

}  // namespace fuzz
