#pragma once
// The engine of every full scan. It runs the quick engine of the target's file
// system first, then sweeps the target (its free extents when the quick engine
// knows them, else all of it) once, 64 KiB at a time, offering each sector to
// the NTFS record test, the two FAT directory tests and the signature carver,
// in that order. Each of the four engines keeps its own scan log; requests
// about a record go to the engine that wrote it. A stopped sweep is saved so
// a later full scan of the same, unchanged target continues it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Range.h"
#include "core/DiskReader.h"
#include "core/IFileRecoveryParse.h"
#include "core/IResumableScan.h"
#include "core/ISharedOpen.h"
#include "deepscan/SweepPipeline.h"
#include "fat/CProfessionalFatRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanSession.h"
#include "signature/CFileTypeRecovery.h"

namespace sl {

class CProfessionalRecovery final : public SharedOpenEngine, public IResumableScan {
public:
    // Disk number recorded for image targets.
    static constexpr std::int32_t kImageDiskNumber = 128;

    explicit CProfessionalRecovery(std::shared_ptr<ScanSession> session);
    ~CProfessionalRecovery() override;

    // Reads through the factory's reader: the target is opened once for the
    // whole scan, its quick engine and its parts.
    int OpenOn(const DiskReader& shared, const TargetPlace& place) override;
    int SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress, void* userData,
                             int progressScale) override;
    int Scan(const char* existingLogName) override;
    int ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) override;
    int CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) override;
    std::uint64_t GetRecordCount() override;
    int GetFullPath(const ScanLogRecord& record, std::string* path) override;
    int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) override;
    int NextUnallocatedExtent(std::uint64_t*, std::uint64_t*) override { return 0; }
    int SetSearchCallback(SearchProgressCallback callback, void* userData) override;
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override;
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override;
    int BuildAllocationMap() override { return 0; }
    int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                     std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) override;

    bool ResumeSavedScan() const override { return resumeSavedScan_; }
    std::string SavedScanFolder() const override { return savedScanEntry_.scanFolder; }
    void ClearResumeSavedScan() override { resumeSavedScan_ = false; }

    std::int32_t SectorSize() const { return sectorSize_; }

private:
    struct Sweep;

    IFoundRecordSource* EngineOf(const ScanLogRecord& record);
    // Every engine with a scan log (the quick one may be null), and those of file systems.
    std::array<IFoundRecordSource*, 4> Sources();
    std::array<IFoundRecordSource*, 3> FileSystemSources();
    // Free extents of the quick engine, or the whole target; ends even when
    // the quick engine's extents do not.
    bool FirstExtent(bool useFreeExtents, Range* first, std::uint64_t* total);
    bool NextExtent(bool useFreeExtents, Range* extent);
    void MeasureVolumeSectors();
    // Classifies the got sectors of a chunk read at sector first; returns the
    // sectors a carved file reaches beyond the chunk.
    // The examining threads of the sweep: the session's setting, else the
    // processors available.
    unsigned SweepThreads() const;
    // Offers the chunk's sectors in order; returns the sectors a carve took
    // beyond the chunk. *stoppedAt: the sector at which a part stopped the
    // scan, when one did.
    std::uint64_t ClassifyChunk(Sweep& sweep, const SweepPipeline::Chunk& chunk, std::uint64_t first,
                                std::optional<std::uint64_t>* stoppedAt);
    std::string SavedLogName(const char* prefix) const;
    void OpenSubEngines();

    std::shared_ptr<ScanSession> session_;
    DiskReader reader_;
    std::uint16_t rootLabel_ = 0;
    std::int32_t sectorSize_ = 512;
    std::int32_t diskNumber_ = kImageDiskNumber;
    std::uint64_t startSector_ = 0;
    std::uint64_t sectorCount_ = 0;
    std::string imagePath_;
    CProfessionalFatRecovery fat_;
    CProfessionalNtfsRecovery ntfs_;
    CFileTypeRecovery carver_;
    std::unique_ptr<IFileRecoveryParse> quick_;
    ScanProgressCallback scanProgress_ = nullptr;
    ProgressReporter progress_;
    CopyProgressCallback copyProgress_ = nullptr;
    void* userData_ = nullptr;
    SearchProgressCallback searchCallback_ = nullptr;
    void* searchUserData_ = nullptr;
    // Target sectors per sector of the quick engine's volume.
    std::uint64_t volumeScale_ = 1;
    // Where the quick engine's volume ends on the target, and whether the
    // sweep has reached what lies past it.
    std::uint64_t volumeEnd_ = 0;
    std::uint64_t bootVolumeEnd_ = 0;  // from the boot sector; the target's end when unknown
    bool bootGeometryFits_ = true;     // false when the boot sector's geometry cannot be the target's
    bool inTail_ = false;
    bool resumeSavedScan_ = false;
    SavedScanEntry savedScanEntry_;
};

}  // namespace sl
