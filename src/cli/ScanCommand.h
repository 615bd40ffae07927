#pragma once

#include <string>
#include <vector>

namespace sl::cli {

struct ScanOptions {
    std::string target;
    bool quick = false;
    bool full = false;
    std::vector<std::string> types;       // photo, audio, video, document, archive, other
    std::vector<std::string> extensions;  // recover only these (any case, with or without a dot)
    bool resume = false;
    bool fresh = false;
    bool json = false;
    unsigned threads = 0;  // of a full scan's sweep; 0 for the processors available
    std::string destination;  // recover only
    bool force = false;
    bool keepFolders = false;  // recover: the found folder tree instead of category folders
    bool noSync = false;       // recover: end without waiting for the copies to reach the device
};

int RunScan(const ScanOptions& options);
int RunRecover(const ScanOptions& options);

}  // namespace sl::cli
