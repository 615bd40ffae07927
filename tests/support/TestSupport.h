#pragma once
// Small helpers shared by the tests: fixture paths, temporary folders, byte
// buffers standing in for images.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scanlog/ScanSession.h"

namespace sl::test {

// The scan session of this test process, on the process's own data folder
// (TestMain.cpp).
inline const std::shared_ptr<ScanSession>& SharedTestSession() {
    static const auto session = std::make_shared<ScanSession>();
    return session;
}
inline ScanSession& TestSession() { return *SharedTestSession(); }

inline std::string FixturePath(const std::string& name) { return std::string(SL_FIXTURE_DIR) + "/" + name; }

// A fresh folder under the system temp folder, removed when the object dies.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sectorlark-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    unsigned char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

inline void PutLe(std::vector<unsigned char>& b, std::size_t offset, std::uint64_t value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace sl::test

namespace sl::test {

inline std::string FileNameOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line of a fixture's manifest (made with the image): state, path in the
// volume, size, sha256, and the time field where the script writes one.
struct ManifestLine {
    std::string state, path, size, digest, time;
};

inline std::vector<ManifestLine> ReadManifest(const std::string& manifestPath) {
    std::vector<ManifestLine> lines;
    std::ifstream in(manifestPath);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        ManifestLine line;
        std::getline(fields, line.state, '\t');
        std::getline(fields, line.path, '\t');
        std::getline(fields, line.size, '\t');
        std::getline(fields, line.digest, '\t');
        std::getline(fields, line.time, '\t');
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace sl::test
