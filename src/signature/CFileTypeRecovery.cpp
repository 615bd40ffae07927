/*
 * Finds files by their content, sector by sector, and logs each as a record with a start sector
 * and a size. A sweep calls BeginChunk for the bytes in memory, then OfferSector, which runs
 * CarveSector, or PassOver where nothing starts. A classifier from MakeClassifier can run the
 * start test ahead with a context of its own. All detection goes through context_, which points at
 * this object's reader_ and at the current chunk. StreamData later reads a find back by sector and
 * size.
 */
#include "signature/CFileTypeRecovery.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "scanlog/FoundFileData.h"

namespace sl {

CFileTypeRecovery::CFileTypeRecovery(std::shared_ptr<ScanSession> session) : FoundRecordPart(std::move(session)) {
    context_.reader = &reader_;
    // Long end searches report through the carver's own progress.
    context_.progress = &progress_;
}

CFileTypeRecovery::~CFileTypeRecovery() {
    if (store_) store_->Close();
}

int CFileTypeRecovery::OpenNewLog() {
    return NewStore().Open(*session_, FormatLogName("File_Type", static_cast<std::int64_t>(startSector_), LocalNow()));
}

int CFileTypeRecovery::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    // Has to be set before OpenNewLog, which puts the start sector into the log's name.
    startSector_ = 0;
    sectorCount_ = 0;
    const int error = OpenImageReader(imagePath, &reader_);
    (void)OpenNewLog();
    return error;
}

int CFileTypeRecovery::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                                std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    startSector_ = startSector;
    sectorCount_ = sectorCount;
    const int error = OpenDiskReader(&reader_, diskNumber);
    (void)OpenNewLog();
    return error;
}

int CFileTypeRecovery::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    startSector_ = 0;
    sectorCount_ = 0;
    const int error = OpenSourceReader(std::move(source), &reader_);
    (void)OpenNewLog();
    return error;
}

// Takes a copy of a reader opened elsewhere and opens no log; StartCarveLog does that. context_
// points at the member reader_, so it sees the new reader without being set again.
int CFileTypeRecovery::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    rootLabel_ = place.rootLabel;
    startSector_ = place.isImage ? 0 : place.startSector;
    sectorCount_ = place.isImage ? 0 : place.sectorCount;
    reader_ = shared;
    return reader_.handle ? kErrorSuccess : kErrorInvalidHandle;
}

int CFileTypeRecovery::StartCarveLog(const char* logName, std::int32_t sectorSize) {
    if (logName == nullptr) return OpenNewLog();
    // StreamData turns sectors into bytes with this size, and a continued log may be read from
    // before CarveSector has set it.
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    return NewStore().Open(*session_, logName);
}

int CFileTypeRecovery::CarveSector(std::int32_t sectorSize, const unsigned char* sector, std::uint64_t sectorNumber,
                                   std::uint64_t progressBase, std::uint64_t progressTotal, int remainingSeconds,
                                   std::uint64_t* filesFound, std::uint64_t* skip) {
    *skip = 1;
    sectorSize_ = sectorSize > 0 ? sectorSize : 512;
    context_.reader = &reader_;
    context_.sectorSize = static_cast<std::uint32_t>(sectorSize_);
    DetectedFile found;
    const int status = DetectFileType(context_, sector, static_cast<std::size_t>(sectorSize_), sectorNumber,
                                      progressBase, progressTotal, remainingSeconds, *filesFound, &found);
    // With any other status nothing is logged or counted, and *skip stays 1, so the sweep moves on
    // to the next sector.
    if (status != 0) return status;

    if (store_) {
        ScanLogRecord record;
        record.rootLabel = rootLabel_;
        record.engineKind = kEngineFileType;
        record.isFolder = 0;
        record.headerValid = 1;
        record.entryId = 0;
        record.clusterBytes = -1;
        record.size = found.size;
        record.locationSector = sectorNumber;
        record.SetName(found.name);
        const std::uint32_t number = store_->AddRecord(record);
        // Carved files have no folder tree: they all go into the one list of level 0, id 0,
        // without a name entry.
        store_->AddChild(MakeFolderKey(0, 0), number, 0, nullptr);
    }
    // A size found by searching for the end lets the sweep jump over the file: 1300 bytes in
    // sectors of 512 give (1300 + 511) / 512 = 3 sectors. A size merely claimed by a header may be
    // wrong, so the sweep goes on with the next sector.
    if (!found.sizeFromHeader) {
        const auto s = static_cast<std::uint64_t>(sectorSize_);
        *skip = std::max<std::uint64_t>(1, (found.size + s - 1) / s);
    }
    ++*filesFound;
    return 0;
}

void CFileTypeRecovery::BeginChunk(ByteView chunk, std::uint64_t firstSector, std::uint32_t sectorSize) {
    // Only the pointer is kept, so the chunk must stay in memory while its sectors are offered. A
    // partial sector at its end is not counted.
    context_.window = chunk.data();
    context_.windowFirst = firstSector;
    context_.windowCount = sectorSize == 0 ? 0 : chunk.size() / sectorSize;
}

SweepAnswer CFileTypeRecovery::OfferSector(const SweepSector& sector, const SweepPosition& position,
                                           std::uint64_t* skip) {
    const int status = CarveSector(static_cast<std::int32_t>(sector.bytes.size()), sector.bytes.data(), sector.number,
                                   position.done, position.total, position.remainingSeconds, position.filesFound, skip);
    // Only a cancel ends the sweep; a sector where nothing was found is answered like one with a
    // file.
    if (status == CancelCode) return SweepAnswer::kStop;
    return SweepAnswer::kTaken;
}

int CFileTypeRecovery::StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                                  FoundPieceProgress progress, void* progressContext) {
    const auto s = static_cast<std::uint64_t>(sectorSize_);
    const std::uint64_t sector = record.locationSector;
    // A size from a header may claim more than the target holds: what
    // the target holds is copied, then the copy ends with a read fault.
    const std::uint64_t available = sector < reader_.sectorCount ? (reader_.sectorCount - sector) * s : 0;
    // With 10 sectors of 512 bytes left and a record of 8000 bytes, 5120 are copied and the rest
    // is reported as a read fault below. A start sector outside the target makes this 0.
    const std::uint64_t reachable = std::min(record.size, available);
    std::uint64_t done = 0;
    std::uint64_t failedAt = UINT64_MAX;
    if (reachable > 0) {
        const int result = StreamTargetBytes(reader_, static_cast<std::uint32_t>(sectorSize_), sector, reachable, sink,
                                             sinkContext, progress, progressContext, record.size, &done, &failedAt);
        // The sectors that did arrive are used; a failed read ends the
        // copy, and one that got nothing of a 64 KiB piece of the file
        // found that part unreadable.
        const std::uint64_t piece = std::max<std::uint64_t>(1, kIoPieceBytes / s) * s;
        // With 512-byte sectors a piece is 65536 bytes. A failure at 131072 means a piece gave
        // nothing and is noted; one at 131584 came after part of the piece had arrived and is not.
        if (failedAt != UINT64_MAX && failedAt % piece == 0) NoteCopyStop(CopyStop::kUnreadable);
        if (result != 0) return result;
        if (done < reachable) return 0;  // the sink has what it wants
    }
    if (done < record.size) {
        NoteCopyStop(CopyStop::kPastTargetEnd);
        return static_cast<int>(kErrorReadFault);
    }
    return 0;
}

namespace {

// The start test of OfferSector run ahead: claims every sector where a file
// could start (and those an end search may stop at), never reading the disk.
class CarveClassifier final : public ISweepClassifier {
public:
    explicit CarveClassifier(const DiskReader& reader) : reader_(reader) {
        context_.reader = &reader_;
        // Keeps the test to the bytes of the block, since this copy of the reader serves only for
        // its bounds.
        context_.windowOnly = true;
    }
    void Classify(const SweepBlock& block, std::uint8_t* claims) override {
        const std::uint32_t s = block.sectorSize;
        if (s == 0) return;
        const std::size_t count = block.bytes.size() / s;
        context_.sectorSize = s;
        context_.window = block.bytes.data();
        context_.windowFirst = block.firstSector;
        context_.windowCount = count;
        for (std::size_t i = 0; i < count; ++i)
            claims[i] = ClassifyCarveSector(context_, block.bytes.Sub(i * s, s), block.firstSector + i);
        // The block belongs to the caller, so the window is emptied before its bytes can go away.
        context_.windowCount = 0;
    }

private:
    DiskReader reader_;  // for the target's bounds only: nothing is read through it
    SignatureContext context_;
};

}  // namespace

std::unique_ptr<ISweepClassifier> CFileTypeRecovery::MakeClassifier() const {
    return std::make_unique<CarveClassifier>(reader_);
}

// A passed-over sector must leave context_ as detection would have left it, or the next sector
// offered could be judged differently.
void CFileTypeRecovery::PassOver(const SweepSector& sector) {
    // What CarveSector leaves behind for a sector where nothing starts.
    sectorSize_ = sector.bytes.size() > 0 ? static_cast<std::int32_t>(sector.bytes.size()) : 512;
    context_.reader = &reader_;
    context_.sectorSize = static_cast<std::uint32_t>(sectorSize_);
    context_.tsCheck = true;
    context_.mtsFollows = false;
}

int CFileTypeRecovery::CopyOut(const ScanLogRecord& record, const std::string& path) {
    // An empty file has nothing to stream, so creating it is the whole copy.
    if (record.size == 0) {
        File out;
        return CreateNewFile(path, &out);
    }
    return CopyFoundFile(StreamOf(record), path, copyProgress_, userData_);
}

}  // namespace sl
