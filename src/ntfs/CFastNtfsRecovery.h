#pragma once
// The quick engine for NTFS volumes: it reads the MFT from end to end, keeps
// the file records that are neither in use nor folders, rebuilds the folder
// chain of each from its $FILE_NAME parents, and writes them to a scan log.
// Found files are copied out by reading their record again and following
// its data runs.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ntfs/NtfsFileData.h"
#include "ntfs/NtfsVolume.h"
#include "scanlog/QuickEngine.h"
#include "signature/Signatures.h"

namespace sl {

class CFastNtfsRecovery final : public QuickEngine {
public:
    explicit CFastNtfsRecovery(std::shared_ptr<ScanSession> session);

    int Scan(const char* existingLogName) override;
    int NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) override;
    int BuildAllocationMap() override;

    const NtfsVolume& Geometry() const { return geometry_; }

private:
    // What the parent walk needs of a record, read once per scan.
    struct ParentInfo {
        bool hasSignature = false;
        bool isDirectory = false;
        bool hasParent = false;
        std::uint32_t parent = 0;
    };
    using DataSink = FoundDataSink;
    using PieceProgress = FoundPieceProgress;

    int FinishOpen() override;
    std::uint32_t RootFolderId() const override { return ntfs::kRecordRoot; }
    int ScanMft();
    int ScanFolders();
    void ProcessRecord(std::span<unsigned char> record, std::size_t recordBytes, std::uint64_t recordSector,
                       std::uint32_t positionNumber, int pass);
    void AddLostFolder(std::uint32_t number);
    std::uint32_t RegisterParentChain(std::uint32_t parent);
    const ParentInfo& LookUpParent(std::uint32_t number);
    std::int32_t ContentCheck(ByteView record, std::size_t limit, std::uint64_t recordSector,
                              std::string_view name);
    int StreamData(const ScanLogRecord& record, DataSink sink, void* sinkContext, PieceProgress progress,
                   void* progressContext) override;
    int ReadVolume(std::uint64_t sector, std::int32_t count, void* buffer, std::int32_t* sectorsRead);

    NtfsVolume geometry_;
    bool geometryValid_ = false;
    std::vector<unsigned char> chunk_;
    std::vector<unsigned char> window_;
    std::uint64_t bitmapLength_ = 0;
    std::vector<unsigned char> bitmap_;
    std::vector<std::uint32_t> folderRecords_;
    std::unordered_set<std::uint32_t> folderRecordSet_;
    std::unordered_map<std::uint32_t, ParentInfo> parentCache_;
    SignatureContext signature_;
};

}  // namespace sl
