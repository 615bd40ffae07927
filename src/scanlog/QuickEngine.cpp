/*
 * Runs every way of opening a target through one routine, which opens it at most once and then
 * lets the engine decode its volume through FinishOpen. The scan log is opened separately by
 * OpenScanLog. During a folder walk, StartWalk resets the count and ReportWalk turns elapsed
 * report intervals into a percent, handing the callback's answer back to stop the walk.
 */
#include "scanlog/QuickEngine.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/FileTime.h"

namespace sl {

QuickEngine::~QuickEngine() {
    if (store_) store_->Close();
}

int QuickEngine::OpenWith(const std::function<int(EngineTarget&)>& open) {
    // A later open answers success and keeps the first target, whatever it names.
    if (opened_) return kErrorSuccess;
    const int error = open(target_);
    // The reader is closed and opened_ stays false, so another open can still be tried.
    if (error != kErrorSuccess) {
        CloseReader(&target_.reader);
        return error;
    }
    opened_ = true;
    return FinishOpen();
}

int QuickEngine::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    return OpenWith([&](EngineTarget& target) { return target.OpenImage(imagePath, rootLabel); });
}

int QuickEngine::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                          std::uint16_t rootLabel) {
    return OpenWith([&](EngineTarget& target) { return target.OpenDisk(diskNumber, startSector, sectorCount, rootLabel); });
}

int QuickEngine::OpenImagePartition(const std::string& imagePath, std::uint64_t startSector, std::uint64_t sectorCount,
                                    std::uint16_t rootLabel) {
    return OpenWith([&](EngineTarget& target) {
        return target.OpenImagePartition(imagePath, startSector, sectorCount, rootLabel);
    });
}

int QuickEngine::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) {
    // Moving the source is fine because OpenWith calls this at most once.
    return OpenWith([&](EngineTarget& target) { return target.OpenSource(std::move(source), rootLabel); });
}

int QuickEngine::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    return OpenWith([&](EngineTarget& target) { return target.OpenOn(shared, place); });
}

void QuickEngine::BoundReaderToPartition() {
    // The limit is an end sector, not a length: a partition at 2048 with 1000 sectors ends the
    // reader at 3048.
    if (!target_.isImage && target_.sectorCount != 0) {
        target_.reader.sectorCount = std::min(target_.reader.sectorCount, target_.startSector + target_.sectorCount);
    }
}

int QuickEngine::OpenScanLog(const char* existingLogName, std::uint64_t partitionStart) {
    ScanLogStore& store = NewStore();
    if (existingLogName != nullptr) return store.Open(*session_, existingLogName);
    return store.Open(*session_, FormatLogName("Fast", static_cast<std::int64_t>(partitionStart), LocalNow()));
}

void QuickEngine::StartWalk() {
    progress_.Start();
    walkReports_ = 0;
}

int QuickEngine::ReportWalk() {
    // The count grows only when a report is due, so folders read in between don't raise the
    // percent.
    if (!progress_.Due()) return 0;
    ++walkReports_;
    switch (progress_.Phase()) {
        // Capped at 79, reached at the 78th report, so the percent never passes the 80 that ends
        // the walk.
        case ScanPhase::kWholeScan: return progress_.Report(std::min(1 + walkReports_, 79), -1);
        case ScanPhase::kQuickPhase: return progress_.Report(std::min(20 + walkReports_, 79), -1);
        case ScanPhase::kSweepPhase: break;
    }
    return 0;
}

}  // namespace sl
