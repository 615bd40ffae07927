#pragma once
// The engine of files found by their content. It does not sweep by itself: the
// deep scan hands it every sector no file-system test claimed, and it records
// the file that starts there under the root of its own scan log, named by its
// start sector and extension.

#include <cstdint>
#include <memory>
#include <string>

#include "core/SweepConsumer.h"
#include "scanlog/FoundRecordSource.h"
#include "signature/Signatures.h"

namespace sl {

class CFileTypeRecovery final : public FoundRecordPart, public ISweepConsumer {
public:
    explicit CFileTypeRecovery(std::shared_ptr<ScanSession> session);
    ~CFileTypeRecovery() override;

    // Each open starts a new "File_Type_..." log; the target needs no boot sector.
    int OpenImage(const std::string& imagePath, std::uint16_t rootLabel) override;
    int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                 std::uint16_t rootLabel) override;
    // An image on a byte source, with a new log (tests and fuzzing).
    int OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) override;
    // Reads through the full scan's reader instead of opening the target again;
    // StartCarveLog then opens a new "File_Type_..." log (logName null) or the
    // named log of a continued scan, whose sectors are sectorSize bytes.
    int OpenOn(const DiskReader& shared, const TargetPlace& place) override;
    int StartCarveLog(const char* logName, std::int32_t sectorSize);

    // Recognises the file starting at a sector and records it. 0 carved (the
    // sweep moves on by *skip sectors), 87 nothing carved, or CancelCode.
    int CarveSector(std::int32_t sectorSize, const unsigned char* sector, std::uint64_t sectorNumber,
                    std::uint64_t progressBase, std::uint64_t progressTotal, int remainingSeconds,
                    std::uint64_t* filesFound, std::uint64_t* skip);

    SignatureContext& Context() { return context_; }

    // As the last part of the sweep: carves what starts at a sector no other
    // part took; the end searches read the chunk from memory where it holds them.
    void BeginChunk(ByteView chunk, std::uint64_t firstSector, std::uint32_t sectorSize) override;
    void EndChunk() override {
        context_.windowCount = 0;
        context_.held = nullptr;
    }
    SweepAnswer OfferSector(const SweepSector& sector, const SweepPosition& position, std::uint64_t* skip) override;
    std::unique_ptr<ISweepClassifier> MakeClassifier() const override;
    void PassOver(const SweepSector& sector) override;
    void SetHeld(const SweepHeld* held) override { context_.held = held; }
    int FinishSweep(bool) override { return 0; }
    std::int32_t SectorSize() const { return sectorSize_; }

private:
    int OpenNewLog();
    std::unique_ptr<ScanLogStore>& StoreSlot() override { return store_; }
    std::uint32_t RootFolderId() const override { return 0; }
    FoundRecords::Shape LogShape() const override { return FoundRecords::Shape::kFlat; }
    // A carved file's sectors, from its start.
    int StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                   void* progressContext) override;
    // An empty carved file is created and not reported.
    int CopyOut(const ScanLogRecord& record, const std::string& path) override;

    std::uint16_t rootLabel_ = 0;
    std::uint64_t startSector_ = 0;
    std::uint64_t sectorCount_ = 0;
    std::int32_t sectorSize_ = 512;
    DiskReader reader_;
    std::unique_ptr<ScanLogStore> store_;
    SignatureContext context_;
};

}  // namespace sl
