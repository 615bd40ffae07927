/*
 * Locates the program's own folders, creates and deletes folders, and takes paths apart as plain
 * text. The folder lookups only compute a path; ApplicationDataFolder creates nothing, so a caller
 * needs MakeDirectories before writing there. The functions that change the disk return error
 * codes, while the text helpers do not look at the file system.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Errors.h"

namespace sl {

const std::string& ApplicationFolder() {
    // Worked out once, on the first call, so the returned reference stays valid and later calls
    // cost nothing.
    static const std::string folder = [] {
        std::vector<char> buffer(4096);
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        std::string path = n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string("./");
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    }();
    return folder;
}

std::string ApplicationDataFolder() {
    if (const char* own = std::getenv("SECTORLARK_DATA_HOME"); own != nullptr && *own != '\0') {
        std::string path(own);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    std::string base;
    // A relative XDG_DATA_HOME is ignored and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return JoinPath(base, "Quillmoor Sectorlark");
}

int MakeDirectories(const std::string& path) {
    if (path.empty()) return kErrorPathNotFound;
    // Mostly it is there already (each recovered file asks for its folder).
    struct stat there {};
    if (::stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return kErrorSuccess;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts after the previous slash, which also skips a leading one: "/a/b" gives
        // "/a", then the whole path at npos.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return LastError();
    }
    // EEXIST above may also mean a file is in the way, so only this last check decides success.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorPathNotFound;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    // An entry that has vanished meanwhile counts as removed. Any other failure returns -1, which
    // stops the walk.
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

int RemoveTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kErrorSuccess : LastError();
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? kErrorSuccess : LastError();
    // FTW_DEPTH visits the contents before their folder, which must be empty to be removed.
    // FTW_PHYS keeps the walk from following links, and FTW_MOUNT keeps it on one file system.
    if (::nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) return LastError();
    return kErrorSuccess;
}

int MakeFolderNoFollow(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return kErrorSuccess;
    const int error = LastError();
    if (errno != EEXIST) return error;
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder is not accepted as one.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorSuccess;
    return kErrorAlreadyExists;
}

std::string ParentFolderOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return std::string(path.substr(0, slash));
}

std::string JoinPath(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(b);
    return out;
}

std::string FileNameOf(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace sl
