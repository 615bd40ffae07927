// A scan log reopened from arbitrary files: relation text, folder names and
// records, then listed, counted, searched and walked up to its paths.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scanlog/ScanLogStore.h"

namespace {

const std::string& Folder() {
    // The lambda runs on the first call, so one process makes one temporary folder and later
    // inputs reuse it. If mkdtemp fails, /tmp itself serves. The closing slash lets callers append
    // a bare file name.
    static const std::string folder = [] {
        char pattern[] = "/tmp/sectorlark-fuzz-scanlog-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp") + "/";
    }();
    return folder;
}

void Put(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    // An empty part still leaves an empty file, because "wb" has already cut off whatever the
    // previous input wrote there.
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::size_t relation = (data[0] | (data[1] << 8)) % (size - 3);
    std::size_t names = (data[2] | (data[3] << 8)) % (size - 3 - relation + 1);
    const std::uint8_t* at = data + 4;
    const std::size_t left = size - 4;
    if (relation > left) relation = left;
    // The modulus above allows one byte too many, so this clamp is needed: with 4 bytes of input,
    // left is 0 but names can be 1, and left - relation - names would wrap around.
    if (names > left - relation) names = left - relation;
    const std::string log = Folder() + "log";
    Put(log + "_Relation", at, relation);
    Put(log + "_DirInfo", at + relation, names);
    Put(log, at + relation + names, left - relation - names);

    sl::ScanLogStore store;
    if (store.OpenInFolder(Folder(), "log") != 0) return 0;
    std::vector<sl::ScanLogRecord> list;
    (void)store.ListChildren(0, list);
    for (const auto& [key, children] : store.FolderChildren()) {
        std::uint32_t count = 0;
        (void)store.CountFiles(key, &count);
        (void)store.ListChildren(key, list);
        if (list.size() > 4096) break;
    }
    (void)store.Search(".\\.jpg|.\\.other", list);
    std::string path;
    for (const auto& record : list) (void)store.GetFullPath(record, &path);
    store.Close();
    return 0;
}
