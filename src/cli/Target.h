#pragma once
// What the command line's TARGET argument names: an image file, a block
// device (a whole disk or a partition), or a disk number.

#include <cstdint>
#include <string>

namespace sl::cli {

struct ResolvedTarget {
    bool isImage = true;
    std::string path;           // the image file or device as given
    int diskNumber = -1;
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;
};

// 0, or an error number with a sentence for the user in *message.
int ResolveTarget(const std::string& text, ResolvedTarget* target, std::string* message);

// A sentence for a target that cannot be opened, with the sudo hint for devices.
std::string OpenFailureText(const std::string& path, int error);

}  // namespace sl::cli
