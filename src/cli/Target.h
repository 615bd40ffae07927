#pragma once
// What the command line's TARGET argument names: an image file, a block
// device (a whole disk or a partition), or an entry number from "disks".

#include <cstdint>
#include <string>

#include "core/ScanTarget.h"

namespace sl::cli {

struct ResolvedTarget {
    bool isImage = true;
    std::string path;       // the image file or device
    DiskVolumeInfo volume;  // for a disk target: the entry of the disk list
    std::string mapPath;    // an image's rescue map, when one lies beside it
    std::uint64_t unreadableBytes = 0;  // what that map does not mark finished
};

// 0, or an error number with a sentence for the user in *message. Also makes
// the volume queries answer from the disk list.
int ResolveTarget(const std::string& text, ResolvedTarget* target, std::string* message);

// Says on standard error that an image is read through its map.
void NoteRescueMap(const ResolvedTarget& target);

// The scan job's target for a resolved one.
void FillScanTarget(const ResolvedTarget& resolved, ScanTarget* target);

// A sentence for a target that cannot be opened, with the sudo hint for devices.
std::string OpenFailureText(const std::string& path, int error);

}  // namespace sl::cli
