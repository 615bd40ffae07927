#include "deepscan/CProfessionalRecovery.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/FatLayout.h"
#include "core/FileSystemDetection.h"
#include "deepscan/EngineFactory.h"
#include "fat/FatVolume.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtfsVolume.h"
#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/ScanLogStore.h"
#include "signature/FatDirectorySectors.h"

namespace sl {

namespace {

constexpr std::size_t kChunkBytes = 65536;
constexpr std::size_t kRecordReadBytes = 8192;
constexpr std::int64_t kEstimateIntervalMs = 5000;
// Bounds the walk over a quick engine's free extents whatever it answers.
constexpr std::uint64_t kMaxExtents = 1u << 26;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// What the sweep carries from chunk to chunk; the five progress values are
// what a saved scan keeps.
struct CProfessionalRecovery::Sweep {
    Extent extent;
    std::uint64_t offset = 0;  // sectors of the extent already swept
    std::uint64_t base = 0;    // sectors of the whole sweep already swept
    std::uint64_t filesFound = 0;
    std::uint64_t total = 0;
    int remainingSeconds = -1;
    int result = 0;
    std::vector<unsigned char> record = std::vector<unsigned char>(kRecordReadBytes);
};

CProfessionalRecovery::CProfessionalRecovery(std::shared_ptr<ScanSession> session)
    : session_(std::move(session)), fat_(session_), ntfs_(session_), carver_(session_) {}
CProfessionalRecovery::~CProfessionalRecovery() = default;

int CProfessionalRecovery::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    imagePath_ = imagePath;
    diskNumber_ = kImageDiskNumber;
    startSector_ = 0;
    sectorSize_ = 512;
    const int error = OpenImageReader(imagePath, &reader_);
    if (error != kErrorSuccess) return error;
    sectorCount_ = reader_.sectorCount;
    resumeSavedScan_ = session_->Registry().FindSavedImageScan(imagePath, &savedScanEntry_);
    (void)fat_.OpenImage(imagePath, rootLabel);
    const int ntfsResult = ntfs_.OpenImage(imagePath, rootLabel);
    quick_ = CreateImageEngine(imagePath, rootLabel, kScanKindQuick, session_);
    return ntfsResult;
}

int CProfessionalRecovery::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                                    std::uint16_t rootLabel) {
    rootLabel_ = rootLabel;
    imagePath_.clear();
    diskNumber_ = diskNumber;
    startSector_ = startSector;
    sectorCount_ = sectorCount;
    const int error = OpenDiskReader(&reader_, diskNumber);
    if (error != kErrorSuccess) return error;
    sectorSize_ = static_cast<std::int32_t>(reader_.sectorSize);
    std::uint64_t freeBytes = 0;
    (void)GetVolumeFreeBytes(session_->Volumes(), rootLabel, &freeBytes);
    resumeSavedScan_ = session_->Registry().FindSavedDiskScan(rootLabel, diskNumber, startSector,
                                                                       sectorCount, &savedScanEntry_);
    (void)fat_.OpenDisk(diskNumber, startSector, sectorCount, rootLabel);
    const int ntfsResult = ntfs_.OpenDisk(diskNumber, startSector, sectorCount, rootLabel);
    quick_ = CreateDiskEngine(diskNumber, startSector, sectorCount, rootLabel, kScanKindQuick, session_);
    return ntfsResult;
}

int CProfessionalRecovery::SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress,
                                                void* userData, int) {
    scanProgress_ = scanProgress;
    copyProgress_ = copyProgress;
    userData_ = userData;
    scale_ = kScaleSweepPhase;
    if (quick_) quick_->SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleQuickPhase);
    fat_.SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleSweepPhase);
    ntfs_.SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleSweepPhase);
    carver_.SetProgressCallbacks(scanProgress, copyProgress, userData, kScaleSweepPhase);
    return 0;
}

std::string CProfessionalRecovery::SavedLogName(const char* prefix) const {
    std::string name;
    std::string folder = savedScanEntry_.scanFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return session_->Registry().FindFileContaining(prefix, folder, &name) == 0 ? name : std::string();
}

void CProfessionalRecovery::OpenSubEngines() {
    if (resumeSavedScan_) {
        const std::string carved = SavedLogName("File_Type_");
        if (imagePath_.empty()) {
            (void)carver_.OpenDiskWithLog(sectorSize_, diskNumber_, carved, rootLabel_);
        } else {
            (void)carver_.OpenImageWithLog(sectorSize_, carved, rootLabel_, imagePath_);
        }
        const std::string fat = SavedLogName("Pro_Fat_");
        const std::string ntfs = SavedLogName("Pro_Ntfs_");
        (void)fat_.StartFatLog(fat.c_str());
        (void)ntfs_.StartNtfsLog(ntfs.c_str());
        return;
    }
    if (imagePath_.empty()) {
        (void)carver_.OpenDisk(diskNumber_, startSector_, sectorCount_, rootLabel_);
    } else {
        (void)carver_.OpenImage(imagePath_, rootLabel_);
    }
    (void)fat_.StartFatLog(nullptr);
    (void)ntfs_.StartNtfsLog(nullptr);
}

void CProfessionalRecovery::MeasureVolumeSectors() {
    // The quick engine counts free extents in its volume's own sectors (4096
    // bytes on some NTFS volumes), the sweep in the target's.
    volumeScale_ = 1;
    bootVolumeEnd_ = sectorCount_;
    std::vector<unsigned char> boot(std::max<std::size_t>(512, static_cast<std::size_t>(sectorSize_)));
    std::int32_t got = 0;
    if (ReadSectors(reader_, startSector_, 1, sectorSize_, boot.data(), &got) != 0 || got != 1) return;
    const ByteView view(boot.data(), boot.size());
    const std::uint32_t bytesPerSector = view.U16(fat::kBytesPerSectorOffset);  // the field NTFS shares
    const auto ours = static_cast<std::uint32_t>(sectorSize_);
    if (bytesPerSector > ours && bytesPerSector % ours == 0 && bytesPerSector <= 65536) {
        volumeScale_ = bytesPerSector / ours;
    }
    // Where the file system says it ends: a partition or image may be larger.
    std::uint64_t volumeSectors = 0;
    if (IsNtfsBootSector(view)) {
        volumeSectors = NtfsVolumeSectors(view);
    } else if (IsFatBootSector(view)) {
        volumeSectors = FatVolumeSectors(view);
    }
    if (volumeSectors != 0 && volumeSectors <= sectorCount_ / volumeScale_) {
        bootVolumeEnd_ = volumeSectors * volumeScale_;
    }
}

bool CProfessionalRecovery::FirstExtent(bool useFreeExtents, Extent* first, std::uint64_t* total) {
    *total = 0;
    inTail_ = false;
    volumeEnd_ = sectorCount_;
    if (useFreeExtents) {
        bool supported = true, haveFirst = false;
        std::uint64_t position = 0, length = 0;
        for (std::uint64_t i = 0; i < kMaxExtents; ++i) {
            const std::uint64_t before = position;
            length = 0;
            // A quick engine that keeps no map answers 0 here: sweep it all.
            if (quick_->NextUnallocatedExtent(&position, &length) != 1) {
                supported = false;
                break;
            }
            if (length == 0 || position < before) break;
            const Extent extent = Clip({position * volumeScale_, length * volumeScale_}, bootVolumeEnd_);
            if (extent.length == 0) break;
            if (!haveFirst) *first = extent;
            haveFirst = true;
            *total += extent.length;
            position += length;
        }
        if (supported) {
            // What lies past the volume's end (an image or partition larger
            // than its file system) is swept after the free extents.
            volumeEnd_ = std::min({sectorCount_, position * volumeScale_, bootVolumeEnd_});
            const std::uint64_t tail = sectorCount_ - volumeEnd_;
            *total += tail;
            if (!haveFirst) {
                *first = {volumeEnd_, tail};
                inTail_ = true;
            }
            return true;
        }
    }
    *first = {0, sectorCount_};
    *total = sectorCount_;
    return false;
}

CProfessionalRecovery::Extent CProfessionalRecovery::Clip(Extent extent, std::uint64_t end) const {
    if (extent.position >= end) return {end, 0};
    extent.length = std::min(extent.length, end - extent.position);
    return extent;
}

bool CProfessionalRecovery::NextExtent(bool useFreeExtents, Extent* extent) {
    if (!useFreeExtents || inTail_) return false;
    const std::uint64_t end = extent->position + extent->length;
    std::uint64_t position = end / volumeScale_;
    std::uint64_t length = 0;
    if (end < volumeEnd_ && quick_->NextUnallocatedExtent(&position, &length) == 1 && length > 0 &&
        position * volumeScale_ >= end) {
        const Extent next = Clip({position * volumeScale_, length * volumeScale_}, volumeEnd_);
        if (next.length > 0 && next.position < volumeEnd_) {
            *extent = next;
            return true;
        }
    }
    inTail_ = true;
    if (volumeEnd_ >= sectorCount_) return false;
    *extent = {volumeEnd_, sectorCount_ - volumeEnd_};
    return true;
}

std::uint64_t CProfessionalRecovery::ClassifyChunk(Sweep& sweep, const unsigned char* chunk, std::uint32_t got,
                                                   std::uint64_t first) {
    const auto s = static_cast<std::uint32_t>(sectorSize_);
    const std::uint32_t recordSize = s <= 512 ? 2 * s : s;
    // The carver's end searches read what follows a file's first sector; the
    // part of it in this chunk is served from memory.
    SignatureContext& context = carver_.Context();
    context.window = chunk;
    context.windowFirst = first;
    context.windowCount = got;
    struct CloseWindow {
        SignatureContext& context;
        ~CloseWindow() { context.windowCount = 0; }
    } closeWindow{context};
    std::uint64_t i = 0;
    while (i < got) {
        const unsigned char* sector = chunk + i * s;
        const std::uint64_t number = first + i;
        std::uint64_t skip = 1;
        const ByteView view(sector, s);
        if (LooksLikeFileRecordSector(view, recordSize)) {
            const unsigned char* record = sector;
            std::size_t length = (got - i) * s;
            if (length < recordSize) {
                // The record runs past the chunk: read it whole from its sector.
                std::fill(sweep.record.begin(), sweep.record.end(), 0);
                std::int32_t read = 0;
                (void)ReadSectors(reader_, number, static_cast<std::int32_t>(kRecordReadBytes / s),
                                  static_cast<std::int32_t>(s), sweep.record.data(), &read);
                record = sweep.record.data();
                length = static_cast<std::size_t>(read) * s;
            }
            const bool directory = IsFolderRecord(ByteView(record, length));
            if (!directory && length >= recordSize) {
                (void)ntfs_.OnFileRecord(record, std::min<std::size_t>(length, kRecordReadBytes), number, 0, 0);
            }
        } else if (IsFolderStartSector(sector, s)) {
            fat_.OnFolderStartSector(sector, number);
        } else if (IsDirectorySector(sector, s)) {
            fat_.OnDirectorySector(sector, number);
        } else {
            const int status = carver_.CarveSector(sectorSize_, sector, number, sweep.base, sweep.total,
                                                   sweep.remainingSeconds, &sweep.filesFound, &skip);
            if (status == CancelCode) return 0;
        }
        i += skip;
    }
    return i > got ? i - got : 0;
}

int CProfessionalRecovery::Scan(const char*) {
    SavedScanRegistry& registry = session_->Registry();
    const bool resuming = resumeSavedScan_;
    if (!resuming) registry.BeginNewScan();

    bool useFreeExtents = false;
    if (quick_) {
        quick_->SetProgressCallbacks(scanProgress_, nullptr, userData_, kScaleQuickPhase);
        useFreeExtents = quick_->BuildAllocationMap() == 0;
        MeasureVolumeSectors();
        const std::string quickLog = resuming ? SavedLogName("Fast_") : std::string();
        const int result = quick_->Scan(resuming ? quickLog.c_str() : nullptr);
        if (result != 0) {
            if (!resuming) registry.LowerFolderCounter();
            return result;
        }
    }
    OpenSubEngines();
    (void)fat_.ReadFatBootGeometry();
    carver_.Context().tsRanges.clear();

    const auto s = static_cast<std::uint64_t>(sectorSize_);
    const std::uint64_t chunkSectors = std::max<std::uint64_t>(1, kChunkBytes / s);
    std::vector<unsigned char> chunk(static_cast<std::size_t>(chunkSectors * s));

    Sweep sweep;
    bool moreExtents = FirstExtent(useFreeExtents, &sweep.extent, &sweep.total);
    useFreeExtents = moreExtents;
    if (resuming) {
        const auto& p = savedScanEntry_.progress;
        sweep.extent = {p[0], p[1]};
        sweep.offset = p[2];
        sweep.base = p[3];
        sweep.filesFound = p[4];
        inTail_ = useFreeExtents && sweep.extent.position >= volumeEnd_;
        resumeSavedScan_ = false;
    }

    const std::int64_t started = NowMs();
    std::int64_t lastEstimate = started;
    bool stopped = false;
    while (!stopped) {
        while (sweep.offset < sweep.extent.length) {
            const std::uint64_t remaining = sweep.extent.length - sweep.offset;
            const std::uint64_t n = std::min(chunkSectors, remaining);
            const std::uint64_t first = startSector_ + sweep.extent.position + sweep.offset;
            std::int32_t got = 0;
            (void)ReadSectors(reader_, first, static_cast<std::int32_t>(n), sectorSize_, chunk.data(), &got);
            std::uint64_t overshoot = 0;
            // A chunk read in part is classified as far as it arrived; the rest is skipped.
            if (got > 0) overshoot = ClassifyChunk(sweep, chunk.data(), static_cast<std::uint32_t>(got), first);
            const std::uint64_t advance = n + overshoot;
            sweep.base += std::min(advance, remaining);
            sweep.offset = advance >= remaining ? sweep.extent.length : sweep.offset + advance;

            const std::int64_t now = NowMs();
            if (now - lastEstimate >= kEstimateIntervalMs) {
                lastEstimate = now;
                const std::int64_t elapsed = std::max<std::int64_t>(1, (now - started) / 1000);
                std::uint64_t speed = s * sweep.base / static_cast<std::uint64_t>(elapsed);
                if (speed == 0) speed = 1;
                const std::uint64_t left = sweep.total > sweep.base ? sweep.total - sweep.base : 0;
                sweep.remainingSeconds = static_cast<int>(std::min<std::uint64_t>(left * s / speed, INT32_MAX));
            }
            if (scanProgress_) {
                const int percent = sweep.total == 0 ? 110 : static_cast<int>(sweep.base * 100 / sweep.total + 10);
                const int answer = scanProgress_(userData_, percent, kScaleSweepPhase, sweep.remainingSeconds, sweep.base,
                                                 sweep.total, GetRecordCount(), 0);
                if (answer != 0) {
                    sweep.result = answer;
                    stopped = true;
                    break;
                }
            }
        }
        if (stopped || !moreExtents || !NextExtent(useFreeExtents, &sweep.extent)) break;
        sweep.offset = 0;
    }

    (void)fat_.FinishFatTree();
    (void)ntfs_.FinishNtfsTree();
    if (!stopped && scanProgress_) (void)scanProgress_(userData_, 100, 100, 0, 0, 0, 0, 0);
    registry.SaveScan(rootLabel_, diskNumber_, startSector_, sectorCount_,
                      {sweep.extent.position, sweep.extent.length, sweep.offset, sweep.base, sweep.filesFound},
                      registry.GetScanFolder(), imagePath_);
    imagePath_.clear();
    return sweep.result;
}

IFileRecoveryParse* CProfessionalRecovery::EngineOf(const ScanLogRecord& record) {
    switch (record.engineKind) {
        case kEngineFastNtfs:
        case kEngineFastFat:
        case kEngineFastExfat:
        case kEnginePartition: return quick_.get();
        case kEngineProfessionalNtfs: return &ntfs_;
        case kEngineProfessionalFat: return &fat_;
        case kEngineFileType: return &carver_;
        default: return nullptr;
    }
}

int CProfessionalRecovery::ListChildren(const ScanLogRecord* folder, int folderLevel,
                                        std::vector<ScanLogRecord>& list) {
    int result = 0;
    if (folder != nullptr) {
        if (folder->engineKind == kEngineFileType) return 0;
        IFileRecoveryParse* engine = EngineOf(*folder);
        if (engine == nullptr) return 0;
        result = engine->ListChildren(folder, folderLevel, list);
    } else if (folderLevel != 0) {
        return kErrorInvalidParameter;
    } else {
        for (IFileRecoveryParse* engine : {quick_.get(), static_cast<IFileRecoveryParse*>(&fat_),
                                           static_cast<IFileRecoveryParse*>(&ntfs_),
                                           static_cast<IFileRecoveryParse*>(&carver_)}) {
            if (engine != nullptr) (void)engine->ListChildren(nullptr, 0, list);
        }
    }
    SortByRecordOrder(list);
    return result;
}

int CProfessionalRecovery::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    *count = 0;
    if (folder != nullptr) {
        IFileRecoveryParse* engine = EngineOf(*folder);
        return engine == nullptr ? 0 : engine->CountFiles(folder, folderLevel, count);
    }
    if (folderLevel != 0) return kErrorInvalidParameter;
    for (IFileRecoveryParse* engine : {quick_.get(), static_cast<IFileRecoveryParse*>(&fat_),
                                       static_cast<IFileRecoveryParse*>(&ntfs_),
                                       static_cast<IFileRecoveryParse*>(&carver_)}) {
        std::uint32_t part = 0;
        if (engine != nullptr && engine->CountFiles(nullptr, 0, &part) == 0) *count += part;
    }
    return 0;
}

std::uint64_t CProfessionalRecovery::GetRecordCount() {
    return (quick_ ? quick_->GetRecordCount() : 0) + fat_.GetRecordCount() + ntfs_.GetRecordCount() +
           carver_.GetRecordCount();
}

int CProfessionalRecovery::GetFullPath(const ScanLogRecord& record, std::string* path) {
    path->clear();
    if (record.engineKind == kEngineFileType) return 0;
    IFileRecoveryParse* engine = EngineOf(record);
    return engine == nullptr ? 0 : engine->GetFullPath(record, path);
}

int CProfessionalRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) {
    if (record == nullptr) return kErrorInvalidParameter;
    IFileRecoveryParse* engine = EngineOf(*record);
    return engine == nullptr ? 0 : engine->Recover(record, destinationPath, rootDepth);
}

int CProfessionalRecovery::ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                                        std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) {
    IFileRecoveryParse* engine = EngineOf(record);
    return engine == nullptr ? 0 : engine->ReadFileData(record, previewPath, buffer, byteCount, progress, userData);
}

int CProfessionalRecovery::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    searchCallback_ = callback;
    searchUserData_ = userData;
    if (quick_) quick_->SetSearchCallback(callback, userData);
    fat_.SetSearchCallback(callback, userData);
    ntfs_.SetSearchCallback(callback, userData);
    carver_.SetSearchCallback(callback, userData);
    return 0;
}

int CProfessionalRecovery::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    std::vector<ScanLogRecord> found;
    for (IFileRecoveryParse* engine : {quick_.get(), static_cast<IFileRecoveryParse*>(&fat_),
                                       static_cast<IFileRecoveryParse*>(&ntfs_)}) {
        if (engine == nullptr) continue;
        const int result = engine->Search(filter, found);
        if (result == CancelCode) {
            list.insert(list.end(), found.begin(), found.end());
            return result;
        }
    }
    // Where each file-system result's data starts, to drop carved copies of it.
    const auto s = static_cast<std::uint64_t>(sectorSize_);
    std::map<std::uint64_t, std::string> starts;
    for (const ScanLogRecord& r : found) {
        std::uint64_t sector = 0;
        if (r.engineKind == kEngineFastNtfs || r.engineKind == kEngineProfessionalNtfs) {
            RunList runs;
            if (ntfs_.ReadDataRunsAt(r.locationSector, &runs) != 0 || runs.empty() || r.clusterBytes <= 0) continue;
            const std::int64_t cluster = runs.front().offset;
            if (cluster < 0) continue;
            sector = r.partitionStartSector + static_cast<std::uint64_t>(cluster) *
                                                  static_cast<std::uint64_t>(r.clusterBytes) / s;
        } else if (r.engineKind == kEngineFastFat || r.engineKind == kEngineProfessionalFat ||
                   r.engineKind == kEngineFastExfat) {
            if (r.entryId != 0) {
                const std::uint64_t perCluster = r.clusterBytes > 0 ? static_cast<std::uint64_t>(r.clusterBytes) / s : 0;
                sector = r.partitionStartSector + r.dataStartSector + (static_cast<std::uint64_t>(r.entryId) - 2) * perCluster;
            } else {
                if (r.partitionStartSector + r.dataStartSector < 32) continue;
                sector = r.partitionStartSector + r.dataStartSector - 32;
            }
        } else {
            continue;
        }
        starts[sector] = AsciiLowerCopy(ExtensionOf(r.Name()));
    }
    std::vector<ScanLogRecord> carved;
    const int carvedResult = carver_.Search(filter, carved);
    list.insert(list.end(), found.begin(), found.end());
    for (const ScanLogRecord& r : carved) {
        const auto it = starts.find(r.locationSector);
        if (it != starts.end()) {
            const std::string ext = AsciiLowerCopy(ExtensionOf(r.Name()));
            if (ext == it->second || (it->second == "thm" && ext == "jpg")) continue;
        }
        list.push_back(r);
    }
    SortByRecordOrder(list);
    return carvedResult == CancelCode ? CancelCode : 0;
}

}  // namespace sl
