/*
 * Gives engines a common way to list, search, preview and recover what a scan found, and to open
 * the target it is read from. Queries go to Records() or to the store in StoreSlot(), while data
 * goes through StreamOf, which wraps the engine's StreamData for the copy and preview functions.
 * Callbacks are kept as members and used by later calls, so they must be set before the work they
 * should report. FoundRecordPart sends its ways of opening a target through one shared check.
 */
#include "scanlog/FoundRecordSource.h"

#include "platform/Errors.h"

namespace sl {

template <class Interface>
int FoundRecordSource<Interface>::ListChildren(const ScanLogRecord* folder, int folderLevel,
                                               std::vector<ScanLogRecord>& list) {
    return Records().ListChildren(folder, folderLevel, list);
}

template <class Interface>
int FoundRecordSource<Interface>::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    return Records().CountFiles(folder, folderLevel, count);
}

template <class Interface>
int FoundRecordSource<Interface>::FlushLog() {
    std::unique_ptr<ScanLogStore>& store = StoreSlot();
    // No store, or a closed one, has nothing to write out and counts as success.
    return store && store->IsOpen() ? store->Flush() : 0;
}

template <class Interface>
std::uint64_t FoundRecordSource<Interface>::GetRecordCount() {
    // Asked at every report of the sweep: straight from the store.
    const ScanLogStore* store = StoreSlot().get();
    return store != nullptr ? store->RecordCount() : 0;
}

template <class Interface>
int FoundRecordSource<Interface>::GetFullPath(const ScanLogRecord& record, std::string* path) {
    return Records().GetFullPath(record, path);
}

template <class Interface>
int FoundRecordSource<Interface>::Recover(const ScanLogRecord* record, const std::string& destinationPath,
                                          int rootDepth) {
    // Each file comes back through CopyOut, so files inside a folder are copied and reported just
    // like a single one. Both the copies and the folder errors use the callback stored by
    // SetCallbacks.
    return RecoverFoundEntry(
        StoreSlot().get(), record, destinationPath, rootDepth,
        [this](const ScanLogRecord& file, const std::string& path) { return CopyOut(file, path); }, copyProgress_,
        userData_);
}

template <class Interface>
int FoundRecordSource<Interface>::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    // Kept as well as passed on, because the store may not exist yet or may be replaced; NewStore
    // hands the kept pair to the next one.
    searchCallback_ = callback;
    searchUserData_ = userData;
    if (ScanLogStore* store = StoreSlot().get()) store->SetSearchCallback(callback, userData);
    OnCallbacksChanged();
    return 0;
}

template <class Interface>
int FoundRecordSource<Interface>::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    return Records().Search(filter, list);
}

template <class Interface>
int FoundRecordSource<Interface>::SearchInto(const std::string& filter, IFoundFileSink& sink) {
    return Records().SearchInto(filter, sink);
}

template <class Interface>
int FoundRecordSource<Interface>::ReadFileData(const ScanLogRecord& record, std::string* previewPath,
                                               unsigned char* buffer, std::uint32_t* byteCount,
                                               ReadProgressCallback progress, void* userData) {
    return ReadFoundFileData(StreamOf(record), session_->PreviewFolder(), record, previewPath, buffer, byteCount,
                             progress, userData);
}

template <class Interface>
int FoundRecordSource<Interface>::CopyOut(const ScanLogRecord& record, const std::string& path) {
    return CopyFoundFile(StreamOf(record), path, copyProgress_, userData_);
}

template <class Interface>
int FoundRecordSource<Interface>::SetCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress,
                                               void* userData, int progressScale) {
    // The scale goes with the scan progress alone; copies report against a fixed 100.
    progress_.Set(scanProgress, userData, progressScale);
    copyProgress_ = copyProgress;
    userData_ = userData;
    OnCallbacksChanged();
    return 0;
}

template <class Interface>
ScanLogStore& FoundRecordSource<Interface>::NewStore() {
    std::unique_ptr<ScanLogStore>& slot = StoreSlot();
    // The old store is closed before its successor is created. References and pointers to it end
    // at the assignment below, so callers must fetch the store again.
    if (slot) slot->Close();
    slot = std::make_unique<ScanLogStore>();
    slot->SetSearchCallback(searchCallback_, searchUserData_);
    return *slot;
}

template <class Interface>
FoundDataStream FoundRecordSource<Interface>::StreamOf(const ScanLogRecord& record) {
    // The record is captured by value, so the stream does not depend on the caller's copy. The
    // object is captured by pointer and must outlive the stream.
    return [this, record](FoundDataSink sink, void* sinkContext, FoundPieceProgress progress, void* progressContext) {
        return StreamData(record, sink, sinkContext, progress, progressContext);
    };
}

// The member bodies are in this source file, so another interface needs its own line here or its
// users will not link.
template class FoundRecordSource<IFileRecoveryParse>;
template class FoundRecordSource<IFoundRecordSource>;

// A target that is already open is kept and reported as success, without comparing it with the one
// now asked for. Otherwise open runs once and its result passes through FinishOpen, which has the
// last word on what is returned. Without a target, neither is called.
int FoundRecordPart::OpenWith(const std::function<int(EngineTarget&)>& open) {
    if (Opened()) return kErrorSuccess;
    EngineTarget* target = Target();
    return target == nullptr ? kErrorInvalidHandle : FinishOpen(open(*target));
}

int FoundRecordPart::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    return OpenWith([&](EngineTarget& target) { return target.OpenImage(imagePath, rootLabel); });
}

int FoundRecordPart::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                              std::uint16_t rootLabel) {
    return OpenWith([&](EngineTarget& target) { return target.OpenDisk(diskNumber, startSector, sectorCount, rootLabel); });
}

int FoundRecordPart::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) {
    // Moving out of the captured source is fine because OpenWith calls this at most once.
    return OpenWith([&](EngineTarget& target) { return target.OpenSource(std::move(source), rootLabel); });
}

int FoundRecordPart::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    return OpenWith([&](EngineTarget& target) { return target.OpenOn(shared, place); });
}

}  // namespace sl
