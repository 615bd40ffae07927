// Copying found files out, cluster after cluster, and previews.

#include "fat/FatRebuildState.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sl {

using namespace fat;
using namespace fat_rebuild;

int CProfessionalFatRecovery::State::StreamClusters(const ScanLogRecord& record, FoundDataSink sink,
                                                    void* sinkContext, FoundPieceProgress progress, void* progressContext) {
    if (record.clusterBytes > kMaxClusterBytes) return kErrorWriteFault;
    if (record.size == 0) return kErrorSuccess;
    if (record.clusterBytes <= 0 || static_cast<std::uint32_t>(record.clusterBytes) % bytesPerSector != 0) {
        return kErrorReadFault;
    }
    const std::uint32_t sectorsPerCluster = static_cast<std::uint32_t>(record.clusterBytes) / bytesPerSector;
    // Clusters 0 and 1 hold no file data.
    if (record.entryId < 2) return kErrorReadFault;
    const std::uint64_t base = record.partitionStartSector + record.dataStartSector;
    const std::uint32_t pieceSectors =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kCopyPieceBytes / bytesPerSector));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(pieceSectors) * bytesPerSector);
    std::uint64_t cluster = record.entryId;
    std::uint64_t done = 0;
    while (done < record.size) {
        if (cluster > kMaxClusterNumber) return kErrorReadFault;
        const std::uint64_t first = base + (cluster - 2) * sectorsPerCluster;
        for (std::uint32_t at = 0; at < sectorsPerCluster && done < record.size;) {
            const std::uint32_t want = std::min(pieceSectors, sectorsPerCluster - at);
            const std::uint32_t got = ReadSectorsAt(first + at, want, buffer.data());
            if (got == 0) {
                NoteCopyStop(first + at + want > targetEnd ? CopyStop::kPastTargetEnd : CopyStop::kUnreadable);
                return kErrorReadFault;
            }
            const std::uint64_t take =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(got) * bytesPerSector, record.size - done);
            int error = kErrorSuccess;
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

FoundDataStream CProfessionalFatRecovery::State::StreamOf(const ScanLogRecord& record) {
    return [this, record](FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                          void* progressContext) {
        return StreamClusters(record, sink, sinkContext, progress, progressContext);
    };
}

int CProfessionalFatRecovery::State::CopyFile(const ScanLogRecord& record, const std::string& path) {
    return CopyFoundFile(StreamOf(record), path, copyProgress, userData);
}

bool CProfessionalFatRecovery::State::ChildrenKey(std::uint32_t folderId, FolderKey* key) const {
    for (const auto& [candidate, list] : store->FolderChildren()) {
        if (FolderKeyId(candidate) == folderId) {
            *key = candidate;
            return true;
        }
    }
    return false;
}

int CProfessionalFatRecovery::State::Recover(const ScanLogRecord* record, const std::string& destinationPath) {
    if (record != nullptr && record->isFolder != 0 && store) (void)store->Flush();
    return RecoverFoundTree(
        record, destinationPath, 0,
        [this](const ScanLogRecord& folder, int, std::vector<ScanLogRecord>& children) {
            FolderKey key = 0;
            if (store && ChildrenKey(folder.entryId, &key)) (void)store->ListChildren(key, children);
        },
        [this](const ScanLogRecord& file, const std::string& path) { return CopyFile(file, path); },
        copyProgress, userData);
}

int CProfessionalFatRecovery::State::ReadFileData(const std::string& previewFolder, const ScanLogRecord& record,
                                                  std::string* previewPath, unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress, void* progressData) {
    return ReadFoundFileData(StreamOf(record), previewFolder, record, previewPath, buffer, byteCount, progress,
                             progressData);
}

}  // namespace sl
