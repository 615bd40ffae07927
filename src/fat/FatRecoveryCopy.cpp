/*
 * Streams a file's bytes from consecutive clusters into a sink. The record's geometry is checked
 * first, then one long run is tried, and a cluster-by-cluster loop finishes what the run did not
 * cover. The byte count and the current cluster pass from the run to the loop, so the sink gets
 * the data in order.
 */
#include "fat/FatRecoveryCopy.h"

#include <algorithm>

#include "platform/Errors.h"

namespace sl {

namespace {

constexpr std::int32_t kMaxClusterBytes = 104857600;
constexpr std::size_t kCopyPieceBytes = 65536;
// Larger clusters (no real volume has them) keep to 64 KiB pieces.
constexpr std::uint64_t kRunClusterBytesMax = 1U << 20;

}  // namespace

int StreamFatClusters(FatTargetReads& reads, const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                      FoundPieceProgress progress, void* progressContext) {
    const std::uint32_t sectorSize = reads.BytesPerSector();
    if (record.clusterBytes > kMaxClusterBytes) return kErrorWriteFault;
    // Tested before the cluster number because an empty file needs no first cluster.
    if (record.size == 0) return kErrorSuccess;
    // The sign is tested before the cast; a cluster that is not a whole number of sectors could
    // not be mapped to sectors below.
    if (record.clusterBytes <= 0 || static_cast<std::uint32_t>(record.clusterBytes) % sectorSize != 0) {
        return kErrorReadFault;
    }
    const std::uint32_t sectorsPerCluster = static_cast<std::uint32_t>(record.clusterBytes) / sectorSize;
    // Clusters 0 and 1 hold no file data.
    if (record.entryId < 2) return kErrorReadFault;
    const std::uint64_t base = record.partitionStartSector + record.dataStartSector;
    // At 512 bytes a sector a piece is 128 sectors; the minimum of 1 covers sectors larger than a
    // piece.
    const std::uint32_t pieceSectors = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kCopyPieceBytes / sectorSize));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(pieceSectors) * sectorSize);
    std::uint64_t cluster = record.entryId;
    std::uint64_t done = 0;
    // The clusters lie one after the other: as many as the file needs, the
    // cluster numbers allow and lie whole inside the target go in one run.
    // Where that run stops short, cluster by cluster takes over.
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(record.clusterBytes);
    // Cluster 2 is the first of the data area. With base 1000 and 8 sectors per cluster, cluster 5
    // starts at 1000 + 3 * 8 = 1024.
    const std::uint64_t runFirst = base + (cluster - 2) * sectorsPerCluster;
    if (clusterBytes <= kRunClusterBytesMax && cluster <= kFatMaxClusterNumber && runFirst >= reads.StartSector() &&
        runFirst < reads.End()) {
        // Rounded up: 10000 bytes in 4096-byte clusters need 3. The run's byte count is then cut
        // back from 12288 to 10000, so the unused end of the last cluster is not sent.
        const std::uint64_t needed = (record.size + clusterBytes - 1) / clusterBytes;
        const std::uint64_t numbered = kFatMaxClusterNumber - cluster + 1;
        const std::uint64_t inside = (reads.End() - runFirst) / sectorsPerCluster;
        const std::uint64_t runClusters = std::min({needed, numbered, inside});
        if (runClusters > 0) {
            const std::uint64_t bytes = std::min(runClusters * clusterBytes, record.size);
            std::uint64_t failedAt = UINT64_MAX;
            const int result = StreamTargetRun(reads.Target().reader, sectorSize, runFirst, bytes, clusterBytes, sink,
                                               sinkContext, progress, progressContext, record.size, &done, &failedAt);
            // With no failed read noted, an error or a short count did not come from the disk, so
            // the result is final. After a failed read the loop below tries again from the cluster
            // reached.
            if (failedAt == UINT64_MAX && (result != kErrorSuccess || done < bytes)) return result;
            // The loop starts at a cluster's first sector, so done must be a whole number of
            // clusters here unless the file is complete.
            cluster += done / clusterBytes;
        }
    }
    while (done < record.size) {
        if (cluster > kFatMaxClusterNumber) return kErrorReadFault;
        const std::uint64_t first = base + (cluster - 2) * sectorsPerCluster;
        for (std::uint32_t at = 0; at < sectorsPerCluster && done < record.size;) {
            const std::uint32_t want = std::min(pieceSectors, sectorsPerCluster - at);
            // A short read is kept: at moves on by what arrived and the next pass asks for the
            // rest. Only a read that brings nothing ends the copy.
            const std::uint32_t got = reads.ReadSectorsAt(first + at, want, buffer.data());
            if (got == 0) {
                NoteCopyStop(first + at + want > reads.End() ? CopyStop::kPastTargetEnd : CopyStop::kUnreadable);
                return kErrorReadFault;
            }
            const std::uint64_t take =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(got) * sectorSize, record.size - done);
            int error = kErrorSuccess;
            // The sink ends the copy by returning false, and its own error code is handed back.
            if (!sink(sinkContext, buffer.data(), static_cast<std::size_t>(take), &error)) return error;
            done += take;
            at += got;
        }
        if (progress != nullptr) {
            const int answer = progress(progressContext, done, record.size);
            if (answer != 0) return answer;
        }
        ++cluster;
    }
    return kErrorSuccess;
}

FoundDataStream FatClusterStream(FatTargetReads& reads, const ScanLogRecord& record) {
    // The record is copied into the closure, so the caller's own record may go away before the
    // stream is used.
    return [&reads, record](FoundDataSink sink, void* sinkContext, FoundPieceProgress progress, void* progressContext) {
        return StreamFatClusters(reads, record, sink, sinkContext, progress, progressContext);
    };
}

}  // namespace sl
