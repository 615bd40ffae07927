/*
 * Declares one engine object that is first opened on a disk, an image or a byte source and then
 * scanned, browsed, searched or copied from. The decoded geometry, the scan log and the allocation
 * bitmap live in the object and are shared by these calls, so an open has to come first. The
 * scan's work lists are private and belong to a single run of Scan.
 */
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

#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/IPartitionOpen.h"
#include "ntfs/NtfsFileData.h"
#include "ntfs/NtfsVolume.h"
#include "scanlog/FoundRecords.h"
#include "scanlog/ScanLogStore.h"
#include "scanlog/ScanSession.h"
#include "signature/Signatures.h"

namespace sl {

class CFastNtfsRecovery final : public IFileRecoveryParse, public IPartitionOpen {
public:
    explicit CFastNtfsRecovery(std::shared_ptr<ScanSession> session);
    ~CFastNtfsRecovery() override;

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

    const NtfsVolume& Geometry() const { return geometry_; }
    // The pointer stays owned by the engine and is null while no log has been set up.
    ScanLogStore* Store() { return store_.get(); }

private:
    std::shared_ptr<ScanSession> session_;
    // What the parent walk needs of a record, read once per scan.
    struct ParentInfo {
        bool hasSignature = false;
        bool isDirectory = false;
        bool hasParent = false;
        // Means something only while hasParent is true.
        std::uint32_t parent = 0;
    };
    using DataSink = FoundDataSink;
    using PieceProgress = FoundPieceProgress;

    int FinishOpen(int openError);
    int ScanMft();
    int ScanFolders();
    // In pass 1 the position number is unused; in pass 2 it is the folder number that was asked
    // for. The record bytes are modified.
    void ProcessRecord(std::span<unsigned char> record, std::size_t recordBytes, std::uint64_t recordSector,
                       std::uint32_t positionNumber, int pass);
    void AddLostFolder(std::uint32_t number);
    std::uint32_t RegisterParentChain(std::uint32_t parent);
    const ParentInfo& LookUpParent(std::uint32_t number);
    std::int32_t ContentCheck(ByteView record, std::size_t limit, std::uint64_t recordSector,
                              std::string_view name);
    int StreamData(const ScanLogRecord& record, DataSink sink, void* sinkContext, PieceProgress progress,
                   void* progressContext);
    int CopyFileOut(const ScanLogRecord& record, const std::string& destination);
    int ReadVolume(std::uint64_t sector, std::int32_t count, void* buffer, std::int32_t* sectorsRead);

    EngineTarget target_;
    NtfsVolume geometry_;
    // Guards the methods that need geometry_: it is true only after the boot sector was decoded.
    bool geometryValid_ = false;
    // Read buffer of the MFT pass, a whole number of records long.
    std::vector<unsigned char> chunk_;
    // Holds one record window for the folder pass, and for $Bitmap while the allocation map is
    // built.
    std::vector<unsigned char> window_;
    // Bytes of bitmap_ that carry cluster bits; the buffer itself may be longer, as it is rounded
    // to sectors.
    std::uint64_t bitmapLength_ = 0;
    std::vector<unsigned char> bitmap_;
    // Folders still to be written, in the order they were met. The set below holds the same
    // numbers and keeps duplicates out.
    std::vector<std::uint32_t> folderRecords_;
    std::unordered_set<std::uint32_t> folderRecordSet_;
    // Keyed by record number and emptied at the start of a scan.
    std::unordered_map<std::uint32_t, ParentInfo> parentCache_;
    std::unique_ptr<ScanLogStore> store_;
    // Built from store_, which must therefore stay declared above it: members are initialised in
    // order of declaration.
    FoundRecords records_{store_, [] { return ntfs::kRecordRoot; }};
    int progressScale_ = kScaleWholeScan;
    ScanProgressCallback scanCallback_ = nullptr;
    CopyProgressCallback copyCallback_ = nullptr;
    void* userData_ = nullptr;
    SearchProgressCallback searchCallback_ = nullptr;
    void* searchUserData_ = nullptr;
    // Its reader points at target_.reader inside this same object.
    SignatureContext signature_;
};

}  // namespace sl
