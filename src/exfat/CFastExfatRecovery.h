#pragma once
// Quick scan of an exFAT volume: walks the folder tree breadth-first from the
// root, through live and deleted folders alike, and records every deleted
// entry set (file, stream extension and name entries whose checksum still
// holds) and every file inside a deleted folder, with the folders on the way
// to them. Data is read from contiguous clusters where the stream says there
// is no FAT chain, else along the FAT.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/IPartitionOpen.h"
#include "exfat/ExfatEntries.h"
#include "exfat/ExfatVolume.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/FoundRecords.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanLogStore.h"
#include "scanlog/ScanSession.h"
#include "signature/Signatures.h"

namespace sl {

// The kind its found records carry.
inline constexpr std::int32_t kEngineFastExfat = 5;

class CFastExfatRecovery final : public IFileRecoveryParse, public IPartitionOpen {
public:
    explicit CFastExfatRecovery(std::shared_ptr<ScanSession> session);
    ~CFastExfatRecovery() override;

    int OpenImage(const std::string& imagePath, std::uint16_t rootLabel) override;
    int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                 std::uint16_t rootLabel) override;
    // An image standing on a byte source (tests and fuzzing).
    int OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel);
    int OpenImagePartition(const std::string& imagePath, std::uint64_t startSector, std::uint64_t sectorCount,
                           std::uint16_t rootLabel) override;

    int SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress, void* userData,
                             int progressScale) override;
    int Scan(const char* existingLogName) override;
    int ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) override;
    int CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) override;
    std::uint64_t GetRecordCount() override;
    int GetFullPath(const ScanLogRecord& record, std::string* path) override;
    int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) override;
    int NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) override;
    int SetSearchCallback(SearchProgressCallback callback, void* userData) override;
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override;
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override;
    int BuildAllocationMap() override;
    int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                     std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) override;

    bool IsVolumeOpen() const { return volume_.IsOpen(); }
    const ExfatVolume& Volume() const { return volume_.Volume(); }

private:
    struct PendingFolder {
        std::uint32_t cluster = 0;
        std::uint64_t length = 0;  // 0 for the root: to the chain's end
        bool noFatChain = false;
        bool deleted = false;      // itself or a folder above it
        std::uint32_t level = 0;
    };
    struct KnownFolder {
        ScanLogRecord record;
        std::uint32_t parent = 0;
        std::uint32_t level = 0;
    };

    int FinishOpen(int error);
    int ReportScan(int percent, int remainingSeconds);
    void ReadFolder(const PendingFolder& folder);
    void AddFile(const ExfatEntrySet& set, const PendingFolder& folder, std::uint64_t streamSector);
    void MarkNeeded(std::uint32_t folder);
    std::int32_t HeaderValid(const std::string& name, std::uint32_t cluster);
    void FillRecord(const ExfatEntrySet& set, ScanLogRecord* record) const;
    // Where a record's data lies: its stream entry read again.
    bool StreamOfRecord(const ScanLogRecord& record, bool* noFatChain, bool* deleted);
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext);
    FoundDataStream StreamOf(const ScanLogRecord& record);

    std::shared_ptr<ScanSession> session_;
    EngineTarget target_;
    bool opened_ = false;
    ExfatVolumeReader volume_;
    SignatureContext signatures_;

    std::unique_ptr<ScanLogStore> store_;
    FoundRecords records_{store_, [this] { return volume_.Volume().rootCluster; }};
    std::deque<PendingFolder> queue_;
    std::unordered_set<std::uint32_t> foldersRead_;
    std::map<std::uint32_t, KnownFolder> folders_;
    std::vector<std::uint32_t> neededFolders_;
    std::unordered_set<std::uint32_t> neededSet_;
    bool mapBuilt_ = false;

    int progressScale_ = kScaleWholeScan;
    ScanProgressCallback scanProgress_ = nullptr;
    CopyProgressCallback copyProgress_ = nullptr;
    void* userData_ = nullptr;
    SearchProgressCallback searchCallback_ = nullptr;
    void* searchUserData_ = nullptr;
};

}  // namespace sl
