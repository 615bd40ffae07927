#include "ntfs/NtfsFileData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Errors.h"

namespace sl {

namespace {

// Found files are read out in pieces of this size.
constexpr std::size_t kCopyPieceBytes = 65536;

}  // namespace

int StreamRunData(DiskReader& reader, const NtfsVolume& volume, const RunList& runs, std::uint64_t size,
                  FoundDataSink sink, void* sinkContext, FoundPieceProgress progress, void* progressContext) {
    if (size == 0) return kErrorSuccess;
    if (volume.bytesPerSector <= 0 || volume.sectorsPerCluster <= 0) return kErrorInvalidParameter;
    const auto bytesPerSector = static_cast<std::uint64_t>(volume.bytesPerSector);
    const std::uint64_t pieceSectors = kCopyPieceBytes / bytesPerSector;
    std::vector<unsigned char> piece(kCopyPieceBytes);
    std::uint64_t copied = 0;
    RunCursor cursor(volume.partitionStart, static_cast<std::uint32_t>(volume.sectorsPerCluster));
    for (const DataRun& run : runs) {
        const RunExtent extent = cursor.Next(run);
        std::uint64_t readInRun = 0;
        // The part of a run inside the volume goes in large blocks; from a
        // failed read on, and past the volume's end, 64 KiB pieces as before.
        if (extent.valid && !extent.sparse && copied < size && extent.pos >= volume.partitionStart) {
            const std::uint64_t offset = extent.pos - volume.partitionStart;
            std::uint64_t inside = offset < volume.sectorCount ? std::min(extent.size, volume.sectorCount - offset) : 0;
            // A piece the volume's end cuts is left to the piece read, which refuses it.
            if (inside < extent.size) inside = inside / pieceSectors * pieceSectors;
            const std::uint64_t bytes = std::min(inside * bytesPerSector, size - copied);
            if (bytes > 0) {
                const std::uint64_t before = copied;
                std::uint64_t failedAt = UINT64_MAX;
                const int result = StreamTargetRun(reader, static_cast<std::uint32_t>(bytesPerSector), extent.pos,
                                                   bytes, pieceSectors * bytesPerSector, sink, sinkContext, progress,
                                                   progressContext, size, &copied, &failedAt);
                if (failedAt == UINT64_MAX && result != kErrorSuccess) return result;
                if (failedAt == UINT64_MAX && copied < before + bytes) return kErrorSuccess;  // the sink has enough
                readInRun = (copied - before) / bytesPerSector;
            }
        }
        // Reading stops once the file is complete: the rest of the last
        // cluster run is never written anyway.
        while (readInRun < extent.size && copied < size) {
            const auto want = static_cast<std::int32_t>(std::min(pieceSectors, extent.size - readInRun));
            std::int32_t got = want;
            if (extent.sparse) {
                std::fill(piece.begin(), piece.end(), 0);
            } else if (!extent.valid) {
                NoteCopyStop(CopyStop::kPastTargetEnd);
                return kErrorReadFault;
            } else {
                (void)ReadVolumeSectors(reader, volume, extent.pos + readInRun, want, piece.data(), &got);
                if (got <= 0) {
                    NoteCopyStop(CopyStop::kUnreadable);
                    return kErrorReadFault;
                }
            }
            const std::uint64_t bytes = static_cast<std::uint64_t>(got) * bytesPerSector;
            const auto n = static_cast<std::size_t>(std::min(bytes, size - copied));
            int error = kErrorSuccess;
            const bool more = sink(sinkContext, piece.data(), n, &error);
            if (error != kErrorSuccess) return error;
            copied += n;
            readInRun += static_cast<std::uint64_t>(got);
            if (progress != nullptr) {
                const int answer = progress(progressContext, copied, size);
                if (answer != 0) return answer;
            }
            if (!more) return kErrorSuccess;
        }
        if (copied >= size) break;
    }
    // Runs that end before the file does leave it incomplete.
    if (copied < size) NoteCopyStop(CopyStop::kDataLost);
    return copied < size ? kErrorReadFault : kErrorSuccess;
}

}  // namespace sl
