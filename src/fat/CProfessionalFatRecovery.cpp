#include "fat/CProfessionalFatRecovery.h"

#include "fat/FatRebuildState.h"
#include "signature/FatDirectorySectors.h"

namespace sl {

using namespace fat;
using namespace fat_rebuild;

int CProfessionalFatRecovery::State::FinishOpen(int error) {
    if (!target.reader.handle) return error != kErrorSuccess ? error : kErrorInvalidHandle;
    // The boot sector is read again by ReadFatBootGeometry; a target too
    // short for one is still swept.
    opened = true;
    bytesPerSector = target.reader.sectorSize;
    targetEnd = target.reader.sectorCount;
    if (!target.isImage && target.sectorCount != 0) {
        targetEnd = std::min(targetEnd, target.startSector + target.sectorCount);
    }
    target.reader.sectorCount = targetEnd;
    signatures.reader = &target.reader;
    signatures.sectorSize = bytesPerSector;
    signatures.startSector = target.startSector;
    dirRun = {};
    dirRunOrphan = {};
    return kErrorSuccess;
}

void CProfessionalFatRecovery::State::Clear() {
    geometries.clear();
    bootGeometryFirst = false;
    geometriesResolved = 0;
    folderStarts.clear();
    pendingFiles.clear();
    lfnTails.clear();
    orphanSectors.clear();
    seenFolders.clear();
    neededFolders.clear();
    dirRun = {};
    dirRunOrphan = {};
    rootCluster = 0;
    writtenFiles.clear();
    heads.clear();
    clusterDirs.clear();
}

int CProfessionalFatRecovery::State::ReadFatBootGeometry() {
    if (!opened) return kErrorInvalidHandle;
    const std::uint32_t count = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kHeadBytes / bytesPerSector));
    std::vector<unsigned char> boot(static_cast<std::size_t>(count) * bytesPerSector, 0);
    std::int32_t got = 0;
    const int error = ReadSectors(target.reader, target.startSector, static_cast<std::int32_t>(count),
                                  static_cast<std::int32_t>(bytesPerSector), boot.data(), &got);
    if (error != kErrorSuccess) return error;
    const std::uint64_t targetSectors = targetEnd > target.startSector ? targetEnd - target.startSector : 0;
    // A geometry that does not fit the target is not trusted: FAT32's backup
    // boot sector (sector 6) is tried, else the geometry is inferred from
    // the folders the sweep finds.
    auto fits = [&](ByteView view, FatVolume* volume) {
        return IsFatBootSector(view) && DecodeFatVolume(view, volume) && volume->sectorSize % bytesPerSector == 0 &&
               volume->totalSectors * (volume->sectorSize / bytesPerSector) <= targetSectors;
    };
    FatVolume volume;
    if (!fits(ByteView(boot.data(), boot.size()), &volume)) {
        constexpr std::uint32_t kBackupBootSector = 6;
        std::vector<unsigned char> backup(std::max<std::size_t>(512, bytesPerSector), 0);
        got = 0;
        if (targetSectors <= kBackupBootSector ||
            ReadSectors(target.reader, target.startSector + kBackupBootSector, 1,
                        static_cast<std::int32_t>(bytesPerSector), backup.data(), &got) != kErrorSuccess ||
            got != 1 || !fits(ByteView(backup.data(), backup.size()), &volume) || !volume.isFat32) {
            return 0;
        }
    }
    const std::uint64_t ratio = volume.sectorSize / bytesPerSector;
    const std::uint64_t dataStart = volume.dataStart * ratio;
    if (dataStart > UINT32_MAX || geometries.size() >= kMaxGeometries) return 0;
    Geometry geometry;
    geometry.sectorsPerCluster = static_cast<std::uint32_t>(volume.sectorsPerCluster * ratio);
    geometry.dataStart = static_cast<std::uint32_t>(dataStart);
    geometry.targetStart = target.startSector;
    geometry.rootSectors = volume.isFat32 ? 0 : static_cast<std::uint32_t>(volume.rootSectors * ratio);
    geometry.highWords = volume.isFat32;
    // Read once per log: a second call adds nothing.
    if (bootGeometryFirst) return 0;
    rootCluster = volume.isFat32 ? volume.rootCluster : 0;
    if (geometries.empty()) bootGeometryFirst = true;
    geometries.push_back(geometry);
    return 0;
}

void CProfessionalFatRecovery::State::OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber) {
    if (sector == nullptr || !store) return;
    const ByteView bytes(sector, bytesPerSector);
    const std::uint32_t cluster = FullCluster(bytes);
    int g = -1;
    if (cluster >= 2) {
        g = GeometryStartingCluster(cluster, sectorNumber);
        if (g < 0) {
            InferGeometry(cluster, sectorNumber);
            g = GeometryStartingCluster(cluster, sectorNumber);
        }
    }
    if (g >= 0) {
        ResolvePendingFiles();
        // The next sectors of this cluster follow it.
        dirRun = {g, cluster, sectorNumber};
    }
    ParseAndJoin(SectorJob(sector, sectorNumber, g, EntryCluster(bytes, g)));
}

void CProfessionalFatRecovery::State::OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber) {
    if (sector == nullptr || !store) return;
    for (std::size_t g = 0; g < geometries.size(); ++g) {
        std::uint32_t cluster = 0;
        if (StartsCluster(static_cast<int>(g), sectorNumber, &cluster)) {
            dirRun = {static_cast<int>(g), cluster, sectorNumber};
            break;
        }
    }
    if (JoinWaitingTail(sector, sectorNumber)) return;
    if (dirRun.geometry >= 0 && sectorNumber >= dirRun.sector &&
        sectorNumber - dirRun.sector < ClusterLength(dirRun.geometry, dirRun.cluster)) {
        ParseAndJoin(SectorJob(sector, sectorNumber, dirRun.geometry, dirRun.cluster));
        return;
    }
    Orphan& orphan = orphanSectors[sectorNumber];
    orphan.consumed = false;
    orphan.bytes.assign(sector, sector + bytesPerSector);
}

std::uint32_t CProfessionalFatRecovery::State::LevelOf(std::uint32_t cluster, std::unordered_map<std::uint32_t,
                                                       std::uint32_t>* levels) const {
    std::vector<std::uint32_t> path;
    std::uint32_t at = cluster;
    std::uint32_t base = 0;
    for (;;) {
        const auto known = levels->find(at);
        if (known != levels->end()) {
            base = known->second;
            break;
        }
        const auto needed = neededFolders.find(at);
        if (needed == neededFolders.end()) {
            base = 0;  // the root (or a folder outside the tree)
            break;
        }
        path.push_back(at);
        if (!needed->second.placed) break;
        at = needed->second.parent;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) levels->emplace(*it, ++base);
    return cluster == rootCluster ? 0 : levels->count(cluster) ? levels->at(cluster) : base;
}

int CProfessionalFatRecovery::State::FinishFatTree() {
    if (!store) return kErrorInvalidHandle;
    ParseOrphans();
    lfnTails.clear();
    ResolvePendingFiles();
    for (PendingFile& file : pendingFiles) {
        const int g = NearestGeometryBelow(file.dirSector);
        if (g < 0) continue;
        WriteFile(ByteView(file.entry.data(), file.entry.size()), file.name, file.entrySector, file.dir, g);
        file.resolved = true;
    }
    pendingFiles.clear();
    WriteFolders();
    neededFolders.clear();
    seenFolders.clear();
    return store->Flush();
}

CProfessionalFatRecovery::CProfessionalFatRecovery(std::shared_ptr<ScanSession> session)
    : session_(std::move(session)), state_(std::make_unique<State>()), records_(state_->store, [] { return 0u; }) {}

CProfessionalFatRecovery::~CProfessionalFatRecovery() {
    if (state_->store) state_->store->Close();
}

int CProfessionalFatRecovery::OpenImage(const std::string& imagePath, std::uint16_t rootLabel) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenImage(imagePath, rootLabel));
}

int CProfessionalFatRecovery::OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                                       std::uint16_t rootLabel) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenDisk(diskNumber, startSector, sectorCount, rootLabel));
}

int CProfessionalFatRecovery::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenOn(shared, place));
}

int CProfessionalFatRecovery::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t rootLabel) {
    if (state_->opened) return kErrorSuccess;
    return state_->FinishOpen(state_->target.OpenSource(std::move(source), rootLabel));
}

int CProfessionalFatRecovery::SetProgressCallbacks(ScanProgressCallback scanProgress,
                                                   CopyProgressCallback copyProgress, void* userData,
                                                   int progressScale) {
    state_->scanProgress = scanProgress;
    state_->copyProgress = copyProgress;
    state_->userData = userData;
    state_->progressScale = progressScale;
    return 0;
}

int CProfessionalFatRecovery::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    state_->searchCallback = callback;
    state_->searchUserData = userData;
    if (state_->store) state_->store->SetSearchCallback(callback, userData);
    return 0;
}

int CProfessionalFatRecovery::StartFatLog(const char* logName) {
    State& s = *state_;
    s.Clear();
    if (s.store) s.store->Close();
    s.store = std::make_unique<ScanLogStore>();
    s.store->SetSearchCallback(s.searchCallback, s.searchUserData);
    if (logName != nullptr) return s.store->Open(*session_, logName);
    return s.store->Open(*session_, FormatLogName("Pro_Fat", static_cast<std::int64_t>(s.target.startSector), LocalNow()));
}

int CProfessionalFatRecovery::ReadFatBootGeometry() { return state_->ReadFatBootGeometry(); }

namespace {

// The two directory-sector tests of OfferSector, on their own.
class DirectorySectorClassifier final : public ISweepClassifier {
public:
    void Classify(const SweepBlock& block, std::uint8_t* claims) override {
        const std::uint32_t s = block.sectorSize;
        if (s == 0) return;
        const std::size_t count = block.bytes.size() / s;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* sector = block.bytes.data() + i * s;
            claims[i] = IsFolderStartSector(sector, s) || IsDirectorySector(sector, s) ? kClaimOffer : 0;
        }
    }
};

}  // namespace

std::unique_ptr<ISweepClassifier> CProfessionalFatRecovery::MakeClassifier() const {
    return std::make_unique<DirectorySectorClassifier>();
}

SweepAnswer CProfessionalFatRecovery::OfferSector(const SweepSector& sector, const SweepPosition&, std::uint64_t*) {
    const auto size = static_cast<std::int32_t>(sector.bytes.size());
    if (IsFolderStartSector(sector.bytes.data(), size)) {
        OnFolderStartSector(sector.bytes.data(), sector.number);
    } else if (IsDirectorySector(sector.bytes.data(), size)) {
        OnDirectorySector(sector.bytes.data(), sector.number);
    } else {
        return SweepAnswer::kNotMine;
    }
    return SweepAnswer::kTaken;
}

void CProfessionalFatRecovery::OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber) {
    state_->OnFolderStartSector(sector, sectorNumber);
}

void CProfessionalFatRecovery::OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber) {
    state_->OnDirectorySector(sector, sectorNumber);
}

int CProfessionalFatRecovery::FinishFatTree() { return state_->FinishFatTree(); }

std::int32_t CProfessionalFatRecovery::BytesPerSector() const {
    return static_cast<std::int32_t>(state_->bytesPerSector);
}

int CProfessionalFatRecovery::ListChildren(const ScanLogRecord* folder, int folderLevel,
                                           std::vector<ScanLogRecord>& list) {
    return records_.ListChildren(folder, folderLevel, list);
}

int CProfessionalFatRecovery::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    return records_.CountFiles(folder, folderLevel, count);
}

std::uint64_t CProfessionalFatRecovery::GetRecordCount() {
    return records_.RecordCount();
}

int CProfessionalFatRecovery::GetFullPath(const ScanLogRecord& record, std::string* path) {
    return records_.GetFullPath(record, path);
}

int CProfessionalFatRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath,
                                      int /*rootDepth*/) {
    return state_->Recover(record, destinationPath);
}

int CProfessionalFatRecovery::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    return records_.Search(filter, list);
}

int CProfessionalFatRecovery::ReadFileData(const ScanLogRecord& record, std::string* previewPath,
                                           unsigned char* buffer, std::uint32_t* byteCount,
                                           ReadProgressCallback progress, void* userData) {
    return state_->ReadFileData(session_->PreviewFolder(), record, previewPath, buffer, byteCount, progress, userData);
}

}  // namespace sl
