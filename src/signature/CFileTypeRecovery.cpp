#include "signature/CFileTypeRecovery.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "scanlog/PreviewFiles.h"

namespace sl {

namespace {

// Types whose size comes from a header or the compound-file tables: the sweep
// still examines the sectors inside them, since the size may be wrong.
bool SizeFromHeader(FileTypeCode code) {
    switch (code) {
        case 0: case 2: case 3: case 5:  // compound documents
        case 21:                         // wav
        case 22:                         // avi
        case 24:                         // asf
        case 26:                         // swf
        case 29:                         // bmp
        case 33:                         // cab
        case 45:                         // ttf
        case 46:                         // ico
            return true;
        default:
            return false;
    }
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int Percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 100 : static_cast<int>(done * 100 / total);
}

}  // namespace

CFileTypeRecovery::CFileTypeRecovery() { context_.reader = &reader_; }

CFileTypeRecovery::~CFileTypeRecovery() {
    if (store_) store_->Close();
}

int CFileTypeRecovery::OpenNewLog() {
    store_ = std::make_unique<ScanLogStore>();
    return store_->Open(FormatLogName("File_Type", static_cast<std::int64_t>(startSector_), LocalNow()));
}

int CFileTypeRecovery::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    startSector_ = 0;
    sectorCount_ = 0;
    const int error = OpenImageReader(imagePath, &reader_);
    (void)OpenNewLog();
    return error;
}

int CFileTypeRecovery::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                                std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    startSector_ = startSector;
    sectorCount_ = sectorCount;
    const int error = OpenDiskReader(&reader_, diskNumber);
    (void)OpenNewLog();
    return error;
}

int CFileTypeRecovery::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    startSector_ = 0;
    sectorCount_ = 0;
    const int error = OpenSourceReader(std::move(source), &reader_);
    (void)OpenNewLog();
    return error;
}

int CFileTypeRecovery::OpenDiskWithLog(std::int32_t sectorSize, int diskNumber, const std::string& logName,
                                       std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    const int error = OpenDiskReader(&reader_, diskNumber);
    store_ = std::make_unique<ScanLogStore>();
    (void)store_->Open(logName);
    return error;
}

int CFileTypeRecovery::OpenImageWithLog(std::int32_t sectorSize, const std::string& logName,
                                        std::uint16_t rootLabel, const std::string& imagePath) {
    rootLabel_ = rootLabel;
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    startSector_ = 0;
    const int error = OpenImageReader(imagePath, &reader_);
    store_ = std::make_unique<ScanLogStore>();
    (void)store_->Open(logName);
    return error;
}

int CFileTypeRecovery::SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress,
                                            void* userData, int progressScale) {
    scanProgress_ = scanProgress;
    copyProgress_ = copyProgress;
    userData_ = userData;
    progressScale_ = progressScale;
    context_.scanProgress = scanProgress;
    context_.userData = userData;
    context_.progressScale = progressScale;
    return 0;
}

int CFileTypeRecovery::CarveSector(std::int32_t sectorSize, const unsigned char* sector, std::uint64_t sectorNumber,
                                   std::uint64_t progressBase, std::uint64_t progressTotal, int remainingSeconds,
                                   std::uint64_t* filesFound, std::uint64_t* skip) {
    *skip = 1;
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    context_.reader = &reader_;
    context_.sectorSize = static_cast<std::uint32_t>(sectorSize_);
    DetectedFile found;
    const int status = DetectFileType(context_, sector, static_cast<std::size_t>(sectorSize_), sectorNumber,
                                      progressBase, progressTotal, remainingSeconds, *filesFound, &found);
    if (status != 0) return status;

    if (store_) {
        ScanLogRecord record;
        record.rootLabel = rootLabel_;
        record.engineKind = kEngineFileType;
        record.isFolder = 0;
        record.headerValid = 1;
        record.entryId = 0;
        record.clusterBytes = -1;
        record.size = found.size;
        record.locationSector = sectorNumber;
        record.SetName(found.name);
        const std::uint32_t number = store_->AddRecord(record);
        store_->AddChild(MakeFolderKey(0, 0), number, 0, nullptr);
    }
    if (!SizeFromHeader(found.code)) {
        const auto s = static_cast<std::uint64_t>(sectorSize_);
        *skip = std::max<std::uint64_t>(1, (found.size + s - 1) / s);
    }
    ++*filesFound;
    return 0;
}

int CFileTypeRecovery::ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) {
    if (!store_) return 0;
    (void)store_->Flush();
    if (folder != nullptr || folderLevel != 0) return 0;
    return store_->ListChildren(MakeFolderKey(0, 0), list);
}

int CFileTypeRecovery::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    *count = 0;
    if (!store_) return 0;
    (void)store_->Flush();
    if (folder != nullptr || folderLevel != 0) return 0;
    return store_->CountFiles(MakeFolderKey(0, 0), count);
}

std::uint64_t CFileTypeRecovery::GetRecordCount() { return store_ ? store_->RecordCount() : 0; }

int CFileTypeRecovery::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    searchCallback_ = callback;
    searchUserData_ = userData;
    if (!store_) return kErrorInvalidParameter;
    store_->SetSearchCallback(callback, userData);
    return 0;
}

int CFileTypeRecovery::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    return store_ ? store_->Search(filter, list) : 0;
}

template <typename Sink>
int CFileTypeRecovery::ReadCarvedData(const ScanLogRecord& record, std::uint64_t amount, Sink&& sink) {
    const auto s = static_cast<std::uint64_t>(sectorSize_);
    const std::uint64_t chunkSectors = std::max<std::uint64_t>(1, kIoPieceBytes / s);
    std::vector<unsigned char> chunk(static_cast<std::size_t>(chunkSectors * s));
    std::uint64_t done = 0;
    std::uint64_t sector = record.locationSector;
    while (done < amount) {
        // A size from a header may claim more than the target holds: what
        // the target holds is copied, then the copy ends with a read fault.
        const std::uint64_t available = sector < reader_.sectorCount ? reader_.sectorCount - sector : 0;
        const std::uint64_t wanted = std::min({chunkSectors, (amount - done + s - 1) / s, available});
        if (wanted == 0) return kErrorReadFault;
        std::int32_t got = 0;
        const int error = ReadSectors(reader_, sector, static_cast<std::int32_t>(wanted), sectorSize_, chunk.data(),
                                      &got);
        if (got <= 0) return error != 0 ? error : kErrorReadFault;
        const std::uint64_t bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(got) * s, amount - done);
        const int answer = sink(chunk.data(), static_cast<std::size_t>(bytes), done + bytes);
        if (answer != 0) return answer;
        done += bytes;
        sector += static_cast<std::uint64_t>(got);
        // The sectors that did arrive are used; a failed read ends the copy.
        if (error != 0) return error;
    }
    return 0;
}

int CFileTypeRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath, int) {
    if (record == nullptr) return kErrorInvalidParameter;
    const std::string folder = FolderOf(destinationPath);
    if (!folder.empty()) {
        const int error = MakeDirectories(folder);
        if (error != kErrorSuccess) return error;
    }
    auto report = [&](int percent, int error) {
        return copyProgress_ ? copyProgress_(userData_, percent, 100, error, destinationPath) : 0;
    };
    File out;
    int result = CreateNewFile(destinationPath, &out);
    if (result == kErrorSuccess && record->size > 0) {
        result = ReadCarvedData(*record, record->size,
                                [&](const unsigned char* data, std::size_t n, std::uint64_t total) {
                                    std::uint32_t units = 0;
                                    const int error = WriteUnits(out, data, static_cast<std::uint32_t>(n), 1, &units);
                                    if (error != 0) return error;
                                    return report(Percent(total, record->size), 0);
                                });
    }
    if (result > 0) (void)report(100, result);
    return result;
}

int CFileTypeRecovery::ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                                    std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) {
    auto report = [&](int percent, int error) { return progress ? progress(userData, percent, error) : 0; };
    const std::string path = PreviewFilePath(record.Name());
    const bool fileMode = !path.empty();
    const std::uint32_t capacity = byteCount ? *byteCount : 0;
    if (byteCount) *byteCount = 0;

    File out;
    if (fileMode) {
        (void)MakeDirectories(FolderOf(path));
        (void)RemoveTree(path);
        const int error = CreateNewFile(path, &out);
        if (error != kErrorSuccess) {
            (void)report(100, error);
            return error;
        }
        if (previewPath) *previewPath = path;
    }
    const std::uint64_t amount = fileMode ? record.size : std::min<std::uint64_t>(record.size, capacity);
    std::uint32_t copied = 0;
    int result = 0;
    if (amount > 0) {
        result = ReadCarvedData(record, amount, [&](const unsigned char* data, std::size_t n, std::uint64_t total) {
            if (fileMode) {
                std::uint32_t units = 0;
                const int error = WriteUnits(out, data, static_cast<std::uint32_t>(n), 1, &units);
                if (error != 0) return error;
                return report(Percent(total, record.size), 0);
            }
            if (buffer != nullptr) std::memcpy(buffer + copied, data, n);
            copied += static_cast<std::uint32_t>(n);
            return report(Percent(copied, record.size), 0);
        });
    }
    if (result > 0) (void)report(100, result);
    if (fileMode) {
        out.Close();
        if (result != 0) (void)RemoveTree(path);
    } else if (byteCount) {
        *byteCount = copied;
    }
    return result;
}

}  // namespace sl
