#pragma once
// An engine whose found files are sample files on disk: ReadFileData writes
// them to the preview file an engine would use (or into the buffer), with
// progress reports, optionally slowly, optionally failing.

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "jobs/FakeEngine.h"
#include "platform/Errors.h"
#include "scanlog/PreviewFiles.h"

namespace sl::test {

class PreviewEngine : public FakeEngine {
public:
    explicit PreviewEngine(std::string previewFolder) : previewFolder_(std::move(previewFolder)) {}

    // The found name and the file that holds its data.
    std::map<std::string, std::string> files;
    // Reports before the data is written, each after this pause.
    int slowReports = 0;
    std::chrono::milliseconds pause{5};
    int failWith = 0;
    int reads = 0;

    int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                     std::uint32_t* byteCount, ReadProgressCallback progress, void* user) override {
        ++reads;
        for (int i = 0; i < slowReports; ++i) {
            std::this_thread::sleep_for(pause);
            if (progress(user, i * 100 / slowReports, 0) != 0) return CancelCode;
        }
        if (failWith != 0) return failWith;
        const auto it = files.find(std::string(record.Name()));
        if (it == files.end()) return kErrorInvalidParameter;
        std::ifstream in(it->second, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        const std::string bytes = data.str();
        const std::string path = PreviewFilePath(previewFolder_, record.Name());
        if (!path.empty()) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            *previewPath = path;
        } else {
            const std::size_t n = std::min<std::size_t>(bytes.size(), *byteCount);
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
            *byteCount = static_cast<std::uint32_t>(n);
        }
        progress(user, 100, 0);
        return 0;
    }

private:
    std::string previewFolder_;
};

}  // namespace sl::test
