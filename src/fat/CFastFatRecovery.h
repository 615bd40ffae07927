#pragma once
// Quick scan of a FAT12/16/32 volume: walks the directory tree breadth-first
// from the root and records every deleted file, every file inside a deleted
// folder and the folders on the way to them. Found files are copied out along
// their FAT chain or, where a deleted file's entries are cleared, over the
// free clusters that follow its first one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/IPartitionOpen.h"
#include "fat/FatVolume.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/FoundRecords.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanLogStore.h"
#include "scanlog/ScanSession.h"
#include "signature/Signatures.h"

namespace sl {

class CFastFatRecovery final : public IFileRecoveryParse, public IPartitionOpen {
public:
    // Clusters larger than this are refused when copying.
    static constexpr std::int32_t kMaxClusterBytes = 104857600;

    explicit CFastFatRecovery(std::shared_ptr<ScanSession> session);
    ~CFastFatRecovery() override;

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
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override { return records_.SearchInto(filter, sink); }
    int BuildAllocationMap() override;
    int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                     std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) override;

    // What the tests look at.
    const FatVolume& Volume() const { return volume_.Volume(); }
    bool IsVolumeOpen() const { return volume_.IsOpen(); }
    ScanLogStore* Store() { return store_.get(); }
    // The level of a folder as its ".." entries give it.
    int FolderLevel(std::uint32_t cluster) { return volume_.FolderLevel(cluster, &levels_); }

private:
    std::shared_ptr<ScanSession> session_;
    // Where a copy's bytes go: a file, or a memory buffer.
    int FinishOpen(int error);
    void ReadFolder(std::uint32_t folder);
    void AddFoundFile(ByteView entry, const std::string& name, std::uint32_t current, std::uint64_t entrySector);
    void AddFolderEntry(ByteView entry, const std::string& name, std::uint32_t current, bool inherited);
    void MarkNeeded(std::uint32_t folder);
    int ReportScan(int percent, int remainingSeconds);
    void FillEntryRecord(ByteView entry, const std::string& name, ScanLogRecord* record) const;
    std::uint32_t SearchHighWord(std::uint16_t low, bool isFolder, std::string_view extension);
    std::int32_t HeaderValid(const std::string& name, std::uint32_t cluster);
    bool EntryIsDeleted(const ScanLogRecord& record);
    // The file's clusters, through the FAT or over free clusters, for the
    // shared copy and preview code.
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext);
    FoundDataStream StreamOf(const ScanLogRecord& record);
    int CopyFile(const ScanLogRecord& record, const std::string& path);

    EngineTarget target_;
    bool opened_ = false;
    FatVolumeReader volume_;
    SignatureContext signatures_;
    std::unordered_map<std::uint32_t, int> levels_;  // folder levels read so far

    std::unique_ptr<ScanLogStore> store_;
    FoundRecords records_{store_, [this] { return volume_.Volume().rootCluster; }};
    std::deque<std::uint32_t> scanQueue_;
    std::unordered_set<std::uint32_t> foldersRead_;
    // Folders seen as entries; while pending, recordNumber holds the cluster
    // of the folder that contains them.
    std::map<std::uint32_t, ScanLogRecord> folderMap_;
    std::vector<std::uint32_t> neededFolders_;
    std::unordered_set<std::uint32_t> neededSet_;

    std::vector<unsigned char> allocationMap_;  // bit i: cluster i + 2 in use
    std::uint64_t allocationMapBits_ = 0;

    int progressScale_ = kScaleWholeScan;
    ScanProgressCallback scanProgress_ = nullptr;
    CopyProgressCallback copyProgress_ = nullptr;
    void* userData_ = nullptr;
    SearchProgressCallback searchCallback_ = nullptr;
    void* searchUserData_ = nullptr;
    std::chrono::steady_clock::time_point lastReport_;
    int reportsMade_ = 0;
};

}  // namespace sl
