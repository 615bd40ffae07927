#pragma once

#include <string>

namespace sl::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 130 };

int RunDisks(bool json);
int RunDetect(const std::string& target);
int RunImage(const std::string& source, const std::string& output);

}  // namespace sl::cli
