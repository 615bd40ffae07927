#include "disks/ImageCopy.h"

#include <chrono>
#include <climits>
#include <vector>

#include "platform/Errors.h"
#include "platform/File.h"

namespace sl {

namespace {

std::uint64_t SteadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int Percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 100;
    if (done <= UINT64_MAX / 100) return static_cast<int>(done * 100 / total);
    return static_cast<int>(done / (total / 100));
}

}  // namespace

int CopyDiskToImage(ImageCopyJob& job, int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                    const std::string& imagePath) {
    DiskReader reader;
    const int error = OpenDiskReader(&reader, diskNumber);
    if (error != kErrorSuccess) return error;
    return CopyReaderToImage(job, reader, startSector, sectorCount, imagePath);
}

int CopyReaderToImage(ImageCopyJob& job, DiskReader& reader, std::uint64_t startSector,
                      std::uint64_t sectorCount, const std::string& imagePath) {
    const auto clock = job.clockMs ? job.clockMs : std::function<std::uint64_t()>(SteadyMs);
    const std::uint64_t t0 = clock();
    std::uint64_t last = t0;
    int remainingSeconds = -1;

    if (!reader.handle) return kErrorInvalidHandle;
    job.sectorSize = reader.sectorSize;
    const std::uint32_t sectorSize = job.sectorSize;
    if (sectorSize == 0 || sectorSize > kIoPieceBytes) return kErrorInvalidParameter;
    if (startSector == 0 && sectorCount == 0) sectorCount = reader.sectorCount;
    // A range the source does not hold is refused before any file is made.
    if (sectorCount > reader.sectorCount || startSector > reader.sectorCount - sectorCount) {
        return kErrorInvalidParameter;
    }
    job.startSector = startSector;
    job.sectorCount = sectorCount;

    File image;
    int result = CreateNewFile(imagePath, &image);
    if (result != kErrorSuccess) return result;

    std::vector<unsigned char> buffer(kIoPieceBytes);
    const std::uint64_t total = sectorCount * sectorSize;
    const std::uint64_t step = kIoPieceBytes / sectorSize * sectorSize;
    std::uint64_t done = 0;
    while (done < total) {
        const std::uint64_t chunk = std::min(step, total - done);
        const auto sectors = static_cast<std::int32_t>(chunk / sectorSize);
        std::int32_t sectorsRead = 0;
        result = ReadSectors(reader, startSector + done / sectorSize, sectors,
                             static_cast<std::int32_t>(sectorSize), buffer.data(), &sectorsRead);
        if (result != kErrorSuccess) break;
        std::uint32_t written = 0;
        result =
            WriteUnits(image, buffer.data(), static_cast<std::uint32_t>(sectorsRead), sectorSize, &written);
        done += static_cast<std::uint64_t>(written) * sectorSize;
        if (result != kErrorSuccess) break;

        const std::uint64_t now = clock();
        if (now - last >= ImageCopyJob::kEstimateIntervalMs) {
            const std::uint64_t elapsed = (now - t0) / 1000;
            std::uint64_t speed = elapsed == 0 ? 0 : done / elapsed;
            if (speed == 0) speed = 1;
            const std::uint64_t remaining = (total - done) / speed;
            remainingSeconds = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
            last = now;
        }
        if (job.progressCallback) {
            const int answer = job.progressCallback(Percent(done, total), done / sectorSize,
                                                    total / sectorSize, remainingSeconds);
            if (answer != 0) {
                result = answer;
                break;
            }
        }
    }
    // A full destination may only show when the data reaches it.
    if (result == kErrorSuccess) result = image.Sync();
    return result;
}

}  // namespace sl
