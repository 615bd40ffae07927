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

#include "core/SweepConsumer.h"
#include "scanlog/FoundRecordSource.h"

namespace sl {

class CProfessionalFatRecovery final : public FoundRecordPart, public ISweepConsumer {
public:
    explicit CProfessionalFatRecovery(std::shared_ptr<ScanSession> session);
    ~CProfessionalFatRecovery() override;

    // Folders are copied along the rebuilt tree.
    int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) override;

    // The deep scan's entry points, in the order it calls them.
    // A new "Pro_Fat_..." log when logName is null, else that existing log.
    int StartFatLog(const char* logName);
    int ReadFatBootGeometry();
    // sector holds bytesPerSector bytes; sectorNumber is absolute on the device.
    void OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber);
    void OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber);
    // With stopped, what the rebuild knows is kept beside the log first: a
    // scan that continues the log (StartFatLog with its name) goes on from
    // there, the tree written now dropped from the log.
    int FinishFatTree(bool stopped = false);
    // As a part of the sweep: takes folder start sectors and other directory
    // sectors, and builds the tree at the end.
    SweepAnswer OfferSector(const SweepSector& sector, const SweepPosition& position, std::uint64_t* skip) override;
    std::unique_ptr<ISweepClassifier> MakeClassifier() const override;
    int FinishSweep(bool stopped) override { return FinishFatTree(stopped); }

    std::int32_t BytesPerSector() const;

private:
    std::unique_ptr<ScanLogStore>& StoreSlot() override;
    std::uint32_t RootFolderId() const override { return 0; }
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext) override;
    void OnCallbacksChanged() override;
    EngineTarget* Target() override;
    int FinishOpen(int error) override;
    bool Opened() const override;

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sl
