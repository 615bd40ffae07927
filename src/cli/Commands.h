#pragma once

#include <string>
#include <vector>

namespace sl::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 130 };

// With images, lists the partitions and free areas of each instead of the disks.
int RunDisks(bool json, const std::vector<std::string>& images = {});
int RunDetect(const std::string& target);
struct ImageOptions {
    bool resume = false;
    int retries = 1;
};
int RunImage(const std::string& source, const std::string& output, const ImageOptions& options);
struct ScansOptions {
    bool json = false;
    bool forget = false;
    bool all = false;  // with forget: every saved scan
    int number = 0;    // with forget: the one listed with this number
};
int RunScans(const ScansOptions& options);

}  // namespace sl::cli
