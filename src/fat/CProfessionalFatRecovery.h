#pragma once
// Rebuilds the folders and files of a FAT volume whose allocation table and
// root can no longer be trusted (a quick format, a wiped boot sector), from
// directory sectors the deep scan finds anywhere on the target. It never reads
// a FAT: cluster geometry comes from the boot sector when one is left, else
// from pairs of folder starts; files are copied as runs of clusters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/SweepConsumer.h"
#include "scanlog/FoundRecords.h"
#include "scanlog/ScanLogStore.h"
#include "scanlog/ScanSession.h"

namespace sl {

class CProfessionalFatRecovery final : public IFoundRecordSource, public ISweepConsumer {
public:
    explicit CProfessionalFatRecovery(std::shared_ptr<ScanSession> session);
    ~CProfessionalFatRecovery() override;

    int OpenImage(const std::string& imagePath, std::uint16_t rootLabel);
    int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                 std::uint16_t rootLabel);
    int SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress, void* userData,
                             int progressScale);
    int ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) override;
    int CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) override;
    std::uint64_t GetRecordCount() override;
    int GetFullPath(const ScanLogRecord& record, std::string* path) override;
    int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) override;
    int SetSearchCallback(SearchProgressCallback callback, void* userData) override;
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override;
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override { return records_.SearchInto(filter, sink); }
    int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                     std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) override;

    // An image on a byte source (tests and fuzzing).
    int OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel);
    // Reads through the full scan's reader instead of opening the target again.
    int OpenOn(const DiskReader& shared, const TargetPlace& place);

    // The deep scan's entry points, in the order it calls them.
    // A new "Pro_Fat_..." log when logName is null, else that existing log.
    int StartFatLog(const char* logName);
    int ReadFatBootGeometry();
    // sector holds bytesPerSector bytes; sectorNumber is absolute on the device.
    void OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber);
    void OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber);
    int FinishFatTree();
    // As a part of the sweep: takes folder start sectors and other directory
    // sectors, and builds the tree at the end.
    SweepAnswer OfferSector(const SweepSector& sector, const SweepPosition& position, std::uint64_t* skip) override;
    int FinishSweep() override { return FinishFatTree(); }

    std::int32_t BytesPerSector() const;

private:
    std::shared_ptr<ScanSession> session_;
    struct State;
    std::unique_ptr<State> state_;
    FoundRecords records_;
};

}  // namespace sl
