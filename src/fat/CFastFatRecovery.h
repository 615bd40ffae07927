#pragma once
// Quick scan of a FAT12/16/32 volume: walks the directory tree breadth-first
// from the root and records every deleted file, every file inside a deleted
// folder and the folders on the way to them. Found files are copied out along
// their FAT chain or, where a deleted file's entries are cleared, over the
// free clusters that follow its first one.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat/FatVolume.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/QuickEngine.h"
#include "signature/Signatures.h"

namespace sl {

class CFastFatRecovery final : public QuickEngine {
public:
    // Clusters larger than this are refused when copying.
    static constexpr std::int32_t kMaxClusterBytes = 104857600;

    explicit CFastFatRecovery(std::shared_ptr<ScanSession> session);

    int Scan(const char* existingLogName) override;
    // Folders are copied along the tree the ".." entries give.
    int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) override;
    int NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) override;
    int BuildAllocationMap() override;

    // What the tests look at.
    const FatVolume& Volume() const { return volume_.Volume(); }
    bool IsVolumeOpen() const { return volume_.IsOpen(); }
    // The level of a folder as its ".." entries give it.
    int FolderLevel(std::uint32_t cluster) { return volume_.FolderLevel(cluster, &levels_); }

private:
    int FinishOpen() override;
    std::uint32_t RootFolderId() const override { return volume_.Volume().rootCluster; }
    void ReadFolder(std::uint32_t folder);
    void AddFoundFile(ByteView entry, const std::string& name, std::uint32_t current, std::uint64_t entrySector);
    void AddFolderEntry(ByteView entry, const std::string& name, std::uint32_t current, bool inherited);
    void MarkNeeded(std::uint32_t folder);
    void FillEntryRecord(ByteView entry, const std::string& name, ScanLogRecord* record) const;
    std::uint32_t SearchHighWord(std::uint16_t low, bool isFolder, std::string_view extension);
    std::int32_t HeaderValid(const std::string& name, std::uint32_t cluster);
    bool EntryIsDeleted(const ScanLogRecord& record);
    // The file's clusters, through the FAT or over free clusters, for the
    // shared copy and preview code.
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext) override;

    FatVolumeReader volume_;
    SignatureContext signatures_;
    std::unordered_map<std::uint32_t, int> levels_;  // folder levels read so far

    std::deque<std::uint32_t> scanQueue_;
    std::unordered_set<std::uint32_t> foldersRead_;
    // Folders seen as entries; while pending, recordNumber holds the cluster
    // of the folder that contains them.
    std::map<std::uint32_t, ScanLogRecord> folderMap_;
    std::vector<std::uint32_t> neededFolders_;
    std::unordered_set<std::uint32_t> neededSet_;

    std::vector<unsigned char> allocationMap_;  // bit i: cluster i + 2 in use
    std::uint64_t allocationMapBits_ = 0;
};

}  // namespace sl
