#pragma once
// Quick scan of an exFAT volume: walks the folder tree breadth-first from the
// root, through live and deleted folders alike, and records every deleted
// entry set (file, stream extension and name entries whose checksum still
// holds) and every file inside a deleted folder, with the folders on the way
// to them. Data is read from contiguous clusters where the stream says there
// is no FAT chain, else along the FAT.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "exfat/ExfatEntries.h"
#include "exfat/ExfatVolume.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/QuickEngine.h"
#include "signature/Signatures.h"

namespace sl {

// The kind its found records carry.
inline constexpr std::int32_t kEngineFastExfat = 5;

class CFastExfatRecovery final : public QuickEngine {
public:
    explicit CFastExfatRecovery(std::shared_ptr<ScanSession> session);

    int Scan(const char* existingLogName) override;
    int NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) override;
    int BuildAllocationMap() override;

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

    int FinishOpen() override;
    std::uint32_t RootFolderId() const override { return volume_.Volume().rootCluster; }
    void ReadFolder(const PendingFolder& folder);
    void AddFile(const ExfatEntrySet& set, const PendingFolder& folder, std::uint64_t streamSector);
    void MarkNeeded(std::uint32_t folder);
    std::int32_t HeaderValid(const std::string& name, std::uint32_t cluster);
    void FillRecord(const ExfatEntrySet& set, ScanLogRecord* record) const;
    // Where a record's data lies: its stream entry read again.
    bool StreamOfRecord(const ScanLogRecord& record, bool* noFatChain, bool* deleted);
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext) override;

    ExfatVolumeReader volume_;
    SignatureContext signatures_;

    std::deque<PendingFolder> queue_;
    std::unordered_set<std::uint32_t> foldersRead_;
    std::map<std::uint32_t, KnownFolder> folders_;
    std::vector<std::uint32_t> neededFolders_;
    std::unordered_set<std::uint32_t> neededSet_;
    bool mapBuilt_ = false;
};

}  // namespace sl
