#pragma once
// A whole disk (or an image of one) with a partition table: each partition is
// scanned by the engine of its own file system, and the results are listed
// below one folder per partition ("Partition 1 (FAT)"). Record operations go
// to the partition whose start the record carries.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FileSystemDetection.h"
#include "core/IFileRecoveryParse.h"
#include "core/ISharedOpen.h"
#include "partitions/PartitionTable.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanSession.h"

namespace sl {

// The kind of the folder records that stand for the partitions.
inline constexpr std::int32_t kEnginePartition = 6;

class CPartitionedRecovery final : public SharedOpenEngine {
public:
    CPartitionedRecovery(std::shared_ptr<ScanSession> session, int scanKind);
    ~CPartitionedRecovery() override;

    // Reads the table and every partition through the one reader.
    int OpenOn(const DiskReader& shared, const TargetPlace& place) override;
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

    const PartitionTable& Table() const { return table_; }
    // The folder name a partition's results are listed under.
    static std::string PartitionFolderName(const PartitionEntry& entry, FileSystemClass fsClass);

private:
    struct Member {
        PartitionEntry entry;
        FileSystemClass fsClass = FileSystemClass::kOther;
        std::unique_ptr<IFileRecoveryParse> engine;
    };
    static int MemberProgress(void* userData, int percent, int scale, int remainingSeconds, std::uint64_t sectorsDone,
                              std::uint64_t sectorsTotal, std::uint64_t entriesFound, int reserved);
    // The members report through these, so that each callback gets the
    // caller's own user data.
    static int MemberCopyProgress(void* userData, int percent, int scale, int errorCode,
                                  const std::string& destinationPath);
    Member* MemberOf(const ScanLogRecord& record);
    ScanLogRecord FolderOf(std::size_t index) const;
    void Tag(const Member& member, std::vector<ScanLogRecord>& list) const;
    void TagOne(const Member& member, ScanLogRecord& record) const;
    // A record as its own engine wrote it.
    static ScanLogRecord Inner(const ScanLogRecord& record);

    std::shared_ptr<ScanSession> session_;
    int scanKind_;
    PartitionTable table_;
    std::vector<Member> members_;
    std::uint16_t rootLabel_ = 0;
    bool opened_ = false;

    ProgressReporter progress_;
    CopyProgressCallback copyProgress_ = nullptr;
    void* userData_ = nullptr;
    std::size_t scanning_ = 0;  // the member being scanned
    // Free runs of the whole disk (start, length), by start, none touching.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> freeRuns_;
};

}  // namespace sl
