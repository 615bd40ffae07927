#pragma once
// Shared by the preview tests: the sample files, a private folder, and the
// stand-in program under other names.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"

namespace sl::test {

inline std::string Sample(const std::string& name) { return std::string(SL_FIXTURE_DIR) + "/preview/" + name; }

// A fresh folder below this test process's data folder.
inline std::string FreshFolder(const std::string& name) {
    const std::string folder = JoinPath(ApplicationDataFolder(), name);
    RemoveTree(folder);
    MakeDirectories(folder);
    return folder;
}

// The stand-in program linked under another name (it acts on the name).
inline std::string StandIn(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    ::unlink(path.c_str());
    ::symlink(SL_TEST_CHILD, path.c_str());
    return path;
}

// The stand-in copied under another name, so that /proc shows that path as
// its executable.
inline std::string StandInCopy(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::filesystem::copy_file(SL_TEST_CHILD, path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace sl::test
