#pragma once
// Copies a partition or a whole disk sector by sector into a new raw image
// file, in 64 KiB steps, with a progress report after every step and an
// estimate of the remaining time from the average speed since the start. The
// source is only read; the image file is created new and never replaces an
// existing file. It stays where it is, complete or not, when the copy fails
// or is cancelled.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DiskReader.h"

namespace sl {

// percent, sectorsDone, sectorsTotal, remainingSeconds (-1 until the first
// estimate) -> 0 to go on; any other answer stops the copy and becomes its
// result (CancelCode after a confirmed cancel).
using ImageProgressCallback = std::function<int(int percent, std::uint64_t sectorsDone,
                                                std::uint64_t sectorsTotal, int remainingSeconds)>;

struct ImageCopyJob {
    // Remaining time is estimated again at most this often.
    static constexpr std::uint64_t kEstimateIntervalMs = 5000;

    std::uint32_t sectorSize = 512;  // the source's, once it is open
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;  // 0 with startSector 0: the whole source
    ImageProgressCallback progressCallback;
    // Milliseconds of a monotonic clock; the steady clock when empty.
    std::function<std::uint64_t()> clockMs;
};

// Copies sectors [startSector, startSector + sectorCount) of whole disk N, or
// the whole disk when both are 0. Returns 0, the error of the open, create,
// read or write that failed (30 for a short read), or the callback's answer.
int CopyDiskToImage(ImageCopyJob& job, int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                    const std::string& imagePath);

// The same from an open reader (an image file, a device path, a test source),
// in the reader's sectors.
int CopyReaderToImage(ImageCopyJob& job, DiskReader& reader, std::uint64_t startSector,
                      std::uint64_t sectorCount, const std::string& imagePath);

}  // namespace sl
