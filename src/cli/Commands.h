#pragma once

#include <string>

namespace sl::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 130 };

int RunDetect(const std::string& target);

}  // namespace sl::cli
