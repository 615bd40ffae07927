/*
 * Works out what a TARGET text means and fills in what a scan needs to read it. An existing path
 * is tried first, then an entry number; a block device is matched to the disk list or described by
 * itself, and what remains is read as an image, with its rescue map if it has one. Failures come
 * back as an error number with a sentence for the user.
 */
#include "cli/Target.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "core/DiskReader.h"
#include "deepscan/EngineFactory.h"
#include "disks/VolumeEnumerator.h"
#include "platform/BlockDevices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/RescueMap.h"

namespace sl::cli {

namespace {

// At most five digits, so the largest value is 99999 and the later std::stoi cannot overflow or
// throw.
bool IsNumber(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Resolves links, so that two names of one device compare equal. If that fails the path comes back
// unchanged and is compared as written.
std::string RealPath(const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

}  // namespace

std::string OpenFailureText(const std::string& path, int error) {
    std::string text = fmt::format("cannot open '{}': {}", path, ErrorText(error));
    if (error == kErrorAccessDenied) {
        text += " Raw devices need root: run it with sudo (sudo sectorlark-cli ...) or pkexec.";
    }
    return text;
}

// Resets *target first, so nothing of an earlier result remains, and isImage is true until a disk
// or volume is recognised.
int ResolveTarget(const std::string& text, ResolvedTarget* target, std::string* message) {
    *target = ResolvedTarget{};
    target->path = text;
    VolumeEnumerator enumerator;
    enumerator.RefreshVolumes();
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);

    struct stat st {};
    // Existing paths win over numbers: with a file named 3 in the current folder, the text 3 means
    // that file, and ./ is not needed.
    if (::stat(text.c_str(), &st) != 0) {
        if (IsNumber(text)) {
            const int number = std::stoi(text);
            for (const auto& entry : entries) {
                if (entry.letter == number) {
                    target->isImage = false;
                    target->volume = entry;
                    // The number is replaced by the device's path, which later messages and
                    // readers can use.
                    target->path = entry.volumePath;
                    return kErrorSuccess;
                }
            }
            *message = fmt::format("there is no entry number {} (see 'sectorlark-cli disks')", text);
            return kErrorFileNotFound;
        }
        // Read before the message is built, as formatting could change the last error.
        const int error = LastError();
        *message = OpenFailureText(text, error);
        return error;
    }
    if (S_ISDIR(st.st_mode)) {
        *message = fmt::format("'{}' is a folder; give an image file, a block device or an entry number", text);
        return kErrorDirectory;
    }
    // Opening a FIFO would wait for a writer, and a character device or a
    // socket holds no sectors: only files and block devices are read.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *message = fmt::format("'{}' is neither an image file nor a block device", text);
        return kErrorInvalidParameter;
    }
    // Opened here so that missing rights are reported now, with the sudo hint, and not in the
    // middle of a job.
    File probe;
    const int error = OpenReadOnly(text, &probe);
    if (error != kErrorSuccess) {
        *message = OpenFailureText(text, error);
        return error;
    }
    if (S_ISBLK(st.st_mode)) {
        // Both sides are resolved, so a link under /dev/disk finds the entry of the device it
        // points to.
        const std::string real = RealPath(text);
        for (const auto& entry : entries) {
            if (entry.IsVolume() && RealPath(entry.volumePath) == real) {
                target->isImage = false;
                target->volume = entry;
                return kErrorSuccess;
            }
        }
        // Not in the list as a volume: the device's own description supplies the disk number and
        // sector range. Without a disk number the code goes on and treats the device as an image.
        BlockDeviceInfo info;
        if (DescribeBlockDevice(text, &info) == kErrorSuccess && info.diskNumber >= 0) {
            target->isImage = false;
            target->volume.letter = 1;
            target->volume.diskNumber = info.diskNumber;
            target->volume.startSector = info.startSector;
            target->volume.sectorCount = info.sectorCount;
            target->volume.volumePath = text;
            return kErrorSuccess;
        }
    }
    // A regular file, or a device sysfs does not describe: read it as an
    // image, through the map of its rescue copy when there is one.
    const std::string mapPath = RescueMapPathOf(text);
    // Block devices that got this far skip the map and keep mapPath empty.
    if (S_ISREG(st.st_mode) && PathExists(mapPath)) {
        std::uint64_t size = 0;
        (void)probe.Size(&size);
        RescueMap map;
        std::string why;
        const int mapError = LoadRescueMapOfImage(mapPath, size, &map, &why);
        // An unreadable map is an error, not ignored: without it the areas never copied would pass
        // for real zeros.
        if (mapError != kErrorSuccess) {
            *message = fmt::format("the rescue map '{}' beside the image cannot be read: {}. Move it away to read the "
                                   "image without it (its bad areas then read as zeros).",
                                   mapPath, why);
            return mapError;
        }
        target->mapPath = mapPath;
        target->unreadableBytes = UnfinishedBytes(map, size);
    }
    return kErrorSuccess;
}

void NoteRescueMap(const ResolvedTarget& target) {
    if (target.mapPath.empty()) return;
    fmt::print(stderr, "reading '{}' through its map '{}': {} bytes ({}) are not copied and read as unreadable\n",
               target.path, target.mapPath, target.unreadableBytes,
               SizeText(static_cast<std::int64_t>(target.unreadableBytes)));
}

// Sets either the image fields or the volume and leaves the other fields of *target as they were.
void FillScanTarget(const ResolvedTarget& resolved, ScanTarget* target) {
    if (resolved.isImage) {
        target->imagePath = resolved.path;
        target->imageNumber = kFirstImageNumber;
    } else {
        target->volume = resolved.volume;
    }
}

}  // namespace sl::cli
