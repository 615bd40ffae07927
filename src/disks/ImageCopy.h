#pragma once
// Copies a partition or a whole disk into a raw image file, made to get as
// much as possible off a failing disk (the way GNU ddrescue does):
//   1. copying: the source is read forward in 64 KiB steps; a step that fails
//      is marked and the copy jumps ahead, further with each failure in a
//      row, so a dead region costs a few reads; then what was jumped over is
//      read backward without jumping;
//   2. trimming: each failed step is read sector by sector from both of its
//      edges until a sector fails;
//   3. scraping: what is left of it is read sector by sector, in reverse;
//   4. retrying: bad sectors are read again, a set number of passes.
// Areas that never read stay zero in the image. A map beside the image
// (IMAGE.map, see RescueMap) says which bytes are good, bad or not yet tried;
// it is written every few seconds and when the copy ends, is cancelled or
// fails, so that a copy can go on later (resume) where it stopped.
//
// Progress is reported after every read, with the bytes finished (good or
// bad) as "done" and an estimate of the remaining time from the average
// speed since the start. The source is only read; without resume the image
// and its map are created new and never replace existing files.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DiskReader.h"
#include "platform/RescueMap.h"

namespace sl {

// percent, sectorsDone, sectorsTotal, remainingSeconds (-1 until the first
// estimate) -> 0 to go on; any other answer stops the copy and becomes its
// result (CancelCode after a confirmed cancel).
using ImageProgressCallback = std::function<int(int percent, std::uint64_t sectorsDone,
                                                std::uint64_t sectorsTotal, int remainingSeconds)>;

struct ImageCopyJob {
    // Remaining time is estimated again at most this often.
    static constexpr std::uint64_t kEstimateIntervalMs = 5000;
    // The map is written again at most this often while copying.
    static constexpr std::uint64_t kMapIntervalMs = 5000;

    std::uint32_t sectorSize = 512;  // the source's, once it is open
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;  // 0 with startSector 0: the whole source
    ImageProgressCallback progressCallback;
    // Milliseconds of a monotonic clock; the steady clock when empty.
    std::function<std::uint64_t()> clockMs;

    // Go on with the copy its map describes, into the image that exists.
    bool resume = false;
    // Passes over the bad sectors once everything else is tried.
    int retries = 1;
    // A read slower than this is a slow area: the first pass jumps ahead of
    // it as it does after a failure, and the status says so.
    std::uint64_t slowReadMs = 1000;

    // Filled by the copy.
    std::string mapPath;      // where the map is
    std::string mapMessage;   // why a map could not be read
    RescueTotals totals;      // good, bad and untried bytes of the copied area
    // What the copy is doing beyond plain copying ("bad 4.00 KB, skipping
    // 128.00 KB, slow area", "scraping", ...); empty while all reads succeed.
    std::string statusText;
};

// Copies sectors [startSector, startSector + sectorCount) of whole disk N, or
// the whole disk when both are 0. A block device is read with O_DIRECT where
// the kernel allows it. Returns 0 when the copy ran to its end (bad sectors
// are in job.totals and the map), the error of the open, create, map or
// write that failed, or the callback's answer.
int CopyDiskToImage(ImageCopyJob& job, int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                    const std::string& imagePath);

// The same from an open reader (an image file, a device path, a test source),
// in the reader's sectors.
int CopyReaderToImage(ImageCopyJob& job, DiskReader& reader, std::uint64_t startSector,
                      std::uint64_t sectorCount, const std::string& imagePath);

}  // namespace sl
