#pragma once
// Rebuilds the folders and files of formatted or damaged NTFS volumes from
// MFT file records the deep scan finds anywhere on the target, placing each
// record on the volume (and MFT) it belongs to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SweepConsumer.h"
#include "ntfs/DataRun.h"
#include "scanlog/FoundRecordSource.h"

namespace sl {

class CProfessionalNtfsRecovery final : public FoundRecordPart, public ISweepConsumer {
public:
    explicit CProfessionalNtfsRecovery(std::shared_ptr<ScanSession> session);
    ~CProfessionalNtfsRecovery() override;

    // The deep scan's entry points.
    // A new "Pro_Ntfs_..." log when logName is null, else that existing log.
    int StartNtfsLog(const char* logName);
    // A candidate FILE record (record holds length bytes: at least the record
    // size, up to 8192) found at an absolute sector; pass 0 during the sweep.
    int OnFileRecord(const unsigned char* record, std::size_t length, std::uint64_t sector, int pass,
                     std::uint32_t recordNumberOverride);
    // With stopped, what the rebuild knows (the MFTs met, the cluster size
    // guessed, the folders files need) is kept beside the log first: a scan
    // that continues the log (StartNtfsLog with its name) goes on from there,
    // the folders written now dropped from the log.
    int FinishNtfsTree(bool stopped = false);
    // As a part of the sweep: takes the sectors that start a FILE record
    // (folders' records are left to the later passes) and builds the tree at the end.
    SweepAnswer OfferSector(const SweepSector& sector, const SweepPosition& position, std::uint64_t* skip) override;
    std::unique_ptr<ISweepClassifier> MakeClassifier() const override;
    int FinishSweep(bool stopped) override { return FinishNtfsTree(stopped); }
    // The run list of the $DATA of the record at an absolute sector: 0, -1 (no
    // "FILE"), -100 (no $DATA or a failed read), 87 (an attribute list first).
    int ReadDataRunsAt(std::uint64_t sector, RunList* runs);

    std::int32_t BytesPerSector() const;

    // Where a record's volume and MFT lie, as LocateVolume finds them.
    struct Placement {
        std::uint64_t volumeStart = 0;       // absolute sector of the volume's cluster 0
        std::uint32_t sectorsPerCluster = 0;
        // A known MFT holds the record: the sector of that MFT's record 0.
        bool knownMft = false;
        std::uint64_t mftKey = 0;
        std::shared_ptr<const RunList> mftRuns;
        // No known MFT does: the MFT is taken as one contiguous run from here.
        bool contiguousValid = false;
        std::uint64_t contiguousStart = 0;
    };

    // Sectors per cluster assumed from the target's size in megabytes.
    static std::int32_t DefaultSectorsPerCluster(std::int32_t bytesPerSector, std::uint64_t sectorCount);
    // Sectors per cluster currently assumed for the target's records.
    std::int32_t ClusterGuess() const;
    // Takes the cluster size from the record's first $DATA when it is not
    // resident (allocated size over its clusters): 0, -1 (no "FILE"), 87.
    int GuessClusterSize(const unsigned char* record, std::size_t length);
    // Places record recordNumber found at sector on one of the known MFTs,
    // else on a contiguous MFT at the start of the target.
    Placement LocateVolume(std::uint32_t recordNumber, std::uint64_t sector) const;
    // The sector of a record number through a placement; false when no run
    // of its MFT holds it.
    bool MapRecord(const Placement& placement, std::uint32_t recordNumber, std::uint64_t* sector) const;
    // The sectors of record 0 of every known MFT, ascending.
    std::vector<std::uint64_t> KnownMftSectors() const;

private:
    std::unique_ptr<ScanLogStore>& StoreSlot() override;
    std::uint32_t RootFolderId() const override;
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext) override;
    EngineTarget* Target() override;
    int FinishOpen(int error) override;

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sl
