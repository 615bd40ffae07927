#include "cli/Target.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>

#include "core/DiskReader.h"
#include "platform/BlockDevices.h"
#include "platform/Errors.h"

namespace sl::cli {

namespace {

bool IsNumber(const std::string& text) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string OpenFailureText(const std::string& path, int error) {
    std::string text = fmt::format("cannot open '{}': {}", path, ErrorText(error));
    if (error == kErrorAccessDenied) {
        text += " Raw devices need root: run it with sudo (sudo sectorlark-cli ...) or pkexec.";
    }
    return text;
}

int ResolveTarget(const std::string& text, ResolvedTarget* target, std::string* message) {
    *target = ResolvedTarget{};
    target->path = text;
    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) {
        if (IsNumber(text)) {
            target->isImage = false;
            target->diskNumber = std::stoi(text);
            std::string device;
            const int error = DiskDevicePath(target->diskNumber, &device);
            if (error != kErrorSuccess) {
                *message = fmt::format("there is no disk number {} (see 'sectorlark-cli disks')", text);
                return error;
            }
            target->path = device;
            std::uint64_t bytes = 0;
            const int lengthError = GetDiskLength(target->diskNumber, &bytes);
            if (lengthError != kErrorSuccess) {
                *message = OpenFailureText(device, lengthError);
                return lengthError;
            }
            DiskReader reader;
            if (OpenDiskReader(&reader, target->diskNumber) == kErrorSuccess) target->sectorCount = reader.sectorCount;
            return kErrorSuccess;
        }
        const int error = LastError();
        *message = OpenFailureText(text, error);
        return error;
    }
    if (S_ISDIR(st.st_mode)) {
        *message = fmt::format("'{}' is a folder; give an image file, a block device or a disk number", text);
        return kErrorDirectory;
    }
    if (S_ISBLK(st.st_mode)) {
        BlockDeviceInfo info;
        if (DescribeBlockDevice(text, &info) == kErrorSuccess && info.diskNumber >= 0) {
            target->isImage = false;
            target->diskNumber = info.diskNumber;
            target->startSector = info.startSector;
            target->sectorCount = info.sectorCount;
            // The factory opens the whole disk; check the device itself first
            // so that a permission problem names what the user gave.
            File probe;
            const int error = OpenReadOnly(text, &probe);
            if (error != kErrorSuccess) {
                *message = OpenFailureText(text, error);
                return error;
            }
            return kErrorSuccess;
        }
    }
    // A regular file, or a device sysfs does not describe: read it as an image.
    File probe;
    const int error = OpenReadOnly(text, &probe);
    if (error != kErrorSuccess) {
        *message = OpenFailureText(text, error);
        return error;
    }
    return kErrorSuccess;
}

}  // namespace sl::cli
