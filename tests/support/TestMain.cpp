// Every test process keeps its scan logs, registry and preview files in a data
// folder of its own, so that tests run in parallel never share them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const char* base = std::getenv("SECTORLARK_DATA_HOME");
    const std::filesystem::path root = base != nullptr && *base != '\0'
                                           ? std::filesystem::path(base)
                                           : std::filesystem::temp_directory_path() / "sectorlark-tests";
    const std::filesystem::path own = root / ("process-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(own, ec);
    setenv("SECTORLARK_DATA_HOME", own.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(own, ec);
    return result;
}
