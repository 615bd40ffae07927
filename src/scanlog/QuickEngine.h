#pragma once
// What every quick engine (one file system's deleted files, read from its
// own metadata) shares: opening its target, by itself or through a reader
// already open on it, the scan log it writes and the progress of a walk
// whose end is not known in advance. An engine adds its volume's decoding,
// its Scan, its free extents and how a found file's bytes are read.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/IPartitionOpen.h"
#include "core/ISharedOpen.h"
#include "scanlog/FoundRecordSource.h"

namespace sl {

class QuickEngine : public FoundRecordSource<IFileRecoveryParse>, public IPartitionOpen, public ISharedOpen {
public:
    ~QuickEngine() override;

    int OpenImage(const std::string& imagePath, std::uint16_t rootLabel) override;
    int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                 std::uint16_t rootLabel) override;
    int OpenImagePartition(const std::string& imagePath, std::uint64_t startSector, std::uint64_t sectorCount,
                           std::uint16_t rootLabel) override;
    // An image standing on a byte source (tests and fuzzing).
    int OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel);
    // Reads through a reader already open on the target (the factory's).
    int OpenOn(const DiskReader& shared, const TargetPlace& place) override;

    int SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress, void* userData,
                             int progressScale) override {
        return SetCallbacks(scanProgress, copyProgress, userData, progressScale);
    }

    ScanLogStore* Store() { return store_.get(); }

protected:
    explicit QuickEngine(std::shared_ptr<ScanSession> session) : FoundRecordSource(std::move(session)) {}

    // The target is open and its first bytes read: decode the volume.
    virtual int FinishOpen() = 0;
    std::unique_ptr<ScanLogStore>& StoreSlot() override { return store_; }

    // A partition is only as long as its entry says, even on a longer disk.
    void BoundReaderToPartition();
    // Opens a new scan log, or the named one of the scan folder, the same
    // way in every quick engine: 0 or the store's open error.
    int OpenScanLog(const char* existingLogName, std::uint64_t partitionStart);
    // Reads the folders of queue breadth first (readFolder may queue more),
    // each once by the key keyOf gives, and says how the walk goes: once per
    // report interval a percent that counts up (from 2 alone, from 21 in a
    // full scan's first part) with the time left unknown, as the end of a
    // walk cannot be known in advance; 80 at its end. 0, or the callback's
    // answer (the one to the first report is looked at once the tree is read).
    template <class Folder, class KeyOf, class ReadFolder>
    int WalkFolders(std::deque<Folder>& queue, std::unordered_set<std::uint32_t>& read, KeyOf keyOf,
                    ReadFolder readFolder) {
        StartWalk();
        const int firstAnswer = progress_.Report(1, -1);
        while (!queue.empty()) {
            const Folder folder = queue.front();
            queue.pop_front();
            if (read.insert(keyOf(folder)).second) readFolder(folder);
            const int answer = ReportWalk();
            if (answer != 0) return answer;
        }
        if (firstAnswer != 0) return firstAnswer;
        return progress_.Report(80, -1);
    }

    EngineTarget target_;
    std::unique_ptr<ScanLogStore> store_;

private:
    void StartWalk();
    int ReportWalk();
    int OpenWith(const std::function<int(EngineTarget&)>& open);

    bool opened_ = false;
    int walkReports_ = 0;
};

}  // namespace sl
