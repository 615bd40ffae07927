#pragma once
// What every engine that keeps a scan log does the same way: the listing,
// counting, path and search answers of its log, copying found files out and
// the preview read, and keeping the callbacks it is handed. An engine says
// where its log is, the folder id its root's children are filed under, and
// how to stream one record's bytes; the rest is here once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/ScanProgress.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/FoundRecords.h"
#include "scanlog/ScanLogStore.h"
#include "scanlog/ScanSession.h"

namespace sl {

// Interface is IFileRecoveryParse for an engine that scans on its own, or
// IFoundRecordSource for a part of the full scan.
template <class Interface>
class FoundRecordSource : public Interface {
public:
    int ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) override;
    int CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) override;
    std::uint64_t GetRecordCount() override;
    int GetFullPath(const ScanLogRecord& record, std::string* path) override;
    // A file, or a folder with everything below it, each file by CopyOut.
    int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) override;
    // Kept for the logs made later, and handed to the current one.
    int SetSearchCallback(SearchProgressCallback callback, void* userData) override;
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override;
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override;
    int FlushLog() override;
    int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                     std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) override;

protected:
    explicit FoundRecordSource(std::shared_ptr<ScanSession> session) : session_(std::move(session)) {}

    // Where the engine keeps its scan log (null before its first scan).
    virtual std::unique_ptr<ScanLogStore>& StoreSlot() = 0;
    // The folder id the root's children are filed under.
    virtual std::uint32_t RootFolderId() const = 0;
    virtual FoundRecords::Shape LogShape() const { return FoundRecords::Shape::kTree; }
    // Streams one found file's bytes: 0, an error, or a progress answer.
    virtual int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                           FoundPieceProgress progress, void* progressContext) = 0;
    // Copies one found file to a new file at path.
    virtual int CopyOut(const ScanLogRecord& record, const std::string& path);
    // After SetCallbacks or SetSearchCallback, for an engine that hands them on.
    virtual void OnCallbacksChanged() {}

    // What SetProgressCallbacks does: keeps the four values; 0.
    int SetCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress, void* userData,
                     int progressScale);
    // Replaces the scan log by a new, not yet opened one that reports searches.
    ScanLogStore& NewStore();
    FoundDataStream StreamOf(const ScanLogRecord& record);
    FoundRecords Records() {
        return FoundRecords(StoreSlot(), [this] { return RootFolderId(); }, LogShape());
    }

    std::shared_ptr<ScanSession> session_;
    ProgressReporter progress_;
    CopyProgressCallback copyProgress_ = nullptr;
    void* userData_ = nullptr;
    SearchProgressCallback searchCallback_ = nullptr;
    void* searchUserData_ = nullptr;
};

extern template class FoundRecordSource<IFileRecoveryParse>;
extern template class FoundRecordSource<IFoundRecordSource>;

// A part of the full scan that keeps found records on a target it reads
// through the scan's own reader.
class FoundRecordPart : public FoundRecordSource<IFoundRecordSource> {
public:
    int SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress, void* userData,
                             int progressScale) {
        return SetCallbacks(scanProgress, copyProgress, userData, progressScale);
    }
    virtual int OpenImage(const std::string& imagePath, std::uint16_t rootLabel);
    virtual int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount, std::uint16_t rootLabel);
    // An image on a byte source (tests and fuzzing).
    virtual int OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel);
    // Reads through the full scan's reader instead of opening the target again.
    virtual int OpenOn(const DiskReader& shared, const TargetPlace& place);

protected:
    using FoundRecordSource::FoundRecordSource;
    // The target the opens fill; null for a part that opens in its own way.
    virtual EngineTarget* Target() { return nullptr; }
    // After every open, whether or not the target could be opened (error).
    virtual int FinishOpen(int error) { return error; }
    // A part opened once keeps its target.
    virtual bool Opened() const { return false; }

private:
    int OpenWith(const std::function<int(EngineTarget&)>& open);
};

}  // namespace sl
