#include "fat/CProfessionalFatRecovery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/FatLayout.h"
#include "fat/FatClusterReads.h"
#include "fat/FatDirectoryParser.h"
#include "fat/FatGeometryInference.h"
#include "fat/FatNames.h"
#include "fat/FatRecoveryCopy.h"
#include "fat/FatTimes.h"
#include "fat/FatTreeRepair.h"
#include "fat/FatVolume.h"
#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/SweepState.h"

namespace sl {

using namespace fat;

namespace {

void FillTimes(ByteView entry, ScanLogRecord* record) {
    std::uint64_t t = 0;
    record->creationTime = FatCreationTime(entry, &t) ? t : 0;
    record->accessTime = FatAccessTime(entry, &t) ? t : 0;
    record->writeTime = FatWriteTime(entry, &t) ? t : 0;
}

}  // namespace

// The rebuild's units and what joins them: the geometry and folder each
// directory sector is parsed under, files waiting for a geometry, the log.
struct CProfessionalFatRecovery::State {
    // A file whose directory no geometry placed yet.
    struct PendingFile {
        std::array<unsigned char, kFatEntryBytes> entry{};
        std::string name;
        std::uint64_t entrySector = 0;
        std::uint32_t dir = 0;
        std::uint64_t dirSector = 0;  // where the directory's first cluster was met
        bool resolved = false;
    };
    // The directory cluster followed through consecutive sectors.
    struct DirRun {
        int geometry = -1;
        std::uint32_t cluster = 0;
        std::uint64_t sector = 0;
    };

    FatTargetReads reads;
    FatGeometries geometries;
    FatFolderHeads heads{reads, geometries};
    FatLongNameJoiner joiner;
    FatFolderTree tree{[this](std::uint32_t cluster, int g, std::uint32_t* parent) {
        return heads.ParentOfCluster(cluster, g, parent) == kErrorSuccess;
    }};
    std::vector<PendingFile> pendingFiles;
    std::size_t geometriesResolved = 0;  // pending files were tried against geometries below this
    DirRun dirRun, dirRunOrphan;         // one for the sweep, one for the final pass

    std::unique_ptr<ScanLogStore> store;
    // The sweep reports the scan's progress; only copies report here.
    CopyProgressCallback copyProgress = nullptr;
    void* userData = nullptr;

    int FinishOpen(int error);
    void Clear();
    int ReadFatBootGeometry();
    void OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber);
    void OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber);
    int FinishFatTree(bool stopped);

    // Beside the log, what a stopped sweep knew before its tree was written
    // (the records up to then, geometries, folders, waiting files, cut long
    // names, unplaced sectors), for the scan that continues the log.
    std::string SweepStatePath() const { return sl::SweepStatePath(store->RecordFilePath()); }
    int SaveSweepState();
    // False when there is none or it does not fit the log: then the log is
    // continued with what the sectors still to sweep give.
    bool LoadSweepState();

    // One sector of directory cluster under geometry g (-1: none yet).
    void ParseSector(const unsigned char* sector, std::uint64_t sectorNumber, int g, std::uint32_t cluster);
    // Parses, and while the bytes end inside a long name, joins the waiting
    // sector that follows; a tail that finds none waits for it.
    void ParseAndJoin(FatDirectoryBytes bytes, FatDirectoryPlace place);
    bool JoinWaitingTail(const unsigned char* sector, std::uint64_t sectorNumber);
    void AddEntry(FatFoundEntry& found, const FatDirectoryPlace& place);
    void WriteFile(ByteView entry, const std::string& name, std::uint64_t entrySector, std::uint32_t dir, int g);
    // Pending files whose directory a geometry added since the last call places.
    void ResolvePendingFiles();
    void ParseOrphans();
    void WriteTree();

    int CopyFile(const ScanLogRecord& record, const std::string& path);
    // The level under which a folder's children were registered.
    bool ChildrenKey(std::uint32_t folderId, FolderKey* key) const;
    int Recover(const ScanLogRecord* record, const std::string& destinationPath);
    int ReadFileData(const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath,
                     unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                     void* progressData);
};

int CProfessionalFatRecovery::State::FinishOpen(int error) {
    const int result = reads.FinishOpen(error);
    if (result != kErrorSuccess) return result;
    dirRun = {};
    dirRunOrphan = {};
    return kErrorSuccess;
}

void CProfessionalFatRecovery::State::Clear() {
    geometries.Clear();
    geometriesResolved = 0;
    pendingFiles.clear();
    joiner.Clear();
    tree.Clear();
    heads.Clear();
    dirRun = {};
    dirRunOrphan = {};
}

int CProfessionalFatRecovery::State::ReadFatBootGeometry() {
    if (!reads.Opened()) return kErrorInvalidHandle;
    const std::uint32_t sectorSize = reads.BytesPerSector();
    const std::uint64_t start = reads.StartSector();
    const std::uint32_t count =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(EngineTarget::kBootBytes / sectorSize));
    std::vector<unsigned char> boot(static_cast<std::size_t>(count) * sectorSize, 0);
    std::int32_t got = 0;
    const int error = reads.ReadRaw(start, count, boot.data(), &got);
    if (error != kErrorSuccess) return error;
    const std::uint64_t targetSectors = reads.End() > start ? reads.End() - start : 0;
    // A geometry that does not fit the target is not trusted: FAT32's backup
    // boot sector (sector 6) is tried, else the geometry is inferred from
    // the folders the sweep finds.
    FatVolume volume;
    if (!FatBootSectorFits(ByteView(boot.data(), boot.size()), sectorSize, targetSectors, &volume)) {
        constexpr std::uint32_t kBackupBootSector = 6;
        std::vector<unsigned char> backup(std::max<std::size_t>(512, sectorSize), 0);
        got = 0;
        if (targetSectors <= kBackupBootSector ||
            reads.ReadRaw(start + kBackupBootSector, 1, backup.data(), &got) != kErrorSuccess || got != 1 ||
            !FatBootSectorFits(ByteView(backup.data(), backup.size()), sectorSize, targetSectors, &volume) ||
            !volume.isFat32) {
            return 0;
        }
    }
    const std::optional<FatBootGeometry> geometry = FatGeometryOfVolume(volume, sectorSize, start);
    // Read once per log: a second call adds nothing.
    if (geometry && geometries.AddBoot(*geometry)) tree.SetRootCluster(geometries.RootCluster());
    return 0;
}

void CProfessionalFatRecovery::State::OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber) {
    if (sector == nullptr || !store) return;
    const ByteView bytes(sector, reads.BytesPerSector());
    const std::uint32_t cluster = FatEntryCluster(bytes, nullptr);
    const int g = cluster >= 2 ? geometries.Explain({cluster, sectorNumber}, reads.StartSector()) : -1;
    if (g >= 0) {
        ResolvePendingFiles();
        // The next sectors of this cluster follow it.
        dirRun = {g, cluster, sectorNumber};
    }
    ParseSector(sector, sectorNumber, g, FatEntryCluster(bytes, geometries.At(g)));
}

void CProfessionalFatRecovery::State::OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber) {
    if (sector == nullptr || !store) return;
    std::uint32_t cluster = 0;
    const int opening = geometries.OpeningCluster(sectorNumber, &cluster);
    if (opening >= 0) dirRun = {opening, cluster, sectorNumber};
    if (JoinWaitingTail(sector, sectorNumber)) return;
    if (dirRun.geometry >= 0 && sectorNumber >= dirRun.sector &&
        sectorNumber - dirRun.sector < geometries[dirRun.geometry].ClusterLength(dirRun.cluster)) {
        ParseSector(sector, sectorNumber, dirRun.geometry, dirRun.cluster);
        return;
    }
    joiner.KeepOrphan(sectorNumber, ByteView(sector, reads.BytesPerSector()));
}

void CProfessionalFatRecovery::State::ParseSector(const unsigned char* sector, std::uint64_t sectorNumber, int g,
                                                  std::uint32_t cluster) {
    const ByteView bytes(sector, reads.BytesPerSector());
    if (bytes.size() < kFatEntryBytes) return;
    ParseAndJoin({bytes, sectorNumber, 0}, {g, heads.DirectoryOf(bytes, g, cluster), sectorNumber});
}

void CProfessionalFatRecovery::State::ParseAndJoin(FatDirectoryBytes bytes, FatDirectoryPlace place) {
    std::optional<FatLongNameJoiner::Joined> joined;
    for (;;) {
        FatParsedDirectory parsed = ParseFatDirectory(bytes, reads.BytesPerSector());
        for (FatFoundEntry& found : parsed.entries) AddEntry(found, place);
        if (!parsed.tail) return;
        std::optional<FatLongNameJoiner::Joined> next = joiner.JoinNext(std::move(*parsed.tail), place);
        if (!next) return;
        joined = std::move(next);
        bytes = joined->View();
        place = joined->place;
    }
}

bool CProfessionalFatRecovery::State::JoinWaitingTail(const unsigned char* sector, std::uint64_t sectorNumber) {
    const std::optional<FatLongNameJoiner::Joined> joined =
        joiner.JoinWaiting(ByteView(sector, reads.BytesPerSector()), sectorNumber);
    if (!joined) return false;
    ParseAndJoin(joined->View(), joined->place);
    return true;
}

void CProfessionalFatRecovery::State::AddEntry(FatFoundEntry& found, const FatDirectoryPlace& place) {
    if (found.isFolder) {
        const std::uint32_t cluster = reads.FirstCluster(found.entry, geometries.At(place.geometry), true, {});
        if (cluster == 0 || cluster == place.dir) return;
        ScanLogRecord record;
        record.rootLabel = reads.RootLabel();
        record.engineKind = kEngineProfessionalFat;
        record.isFolder = 1;
        record.entryId = cluster;
        FillTimes(found.entry, &record);
        record.locationSector = found.sector;
        record.SetName(found.name);
        tree.AddFolder(cluster, record, place.dir, place.geometry);
        return;
    }
    if (place.geometry >= 0) {
        WriteFile(found.entry, found.name, found.sector, place.dir, place.geometry);
        return;
    }
    PendingFile pending;
    std::copy_n(found.entry.data(), kFatEntryBytes, pending.entry.begin());
    pending.name = std::move(found.name);
    pending.entrySector = found.sector;
    pending.dir = place.dir;
    pending.dirSector = place.dirSector;
    pendingFiles.push_back(std::move(pending));
}

void CProfessionalFatRecovery::State::WriteFile(ByteView entry, const std::string& name, std::uint64_t entrySector,
                                                std::uint32_t dir, int g) {
    if (!store) return;
    const FatGeometry& geometry = geometries[g];
    const std::string extension = AsciiLowerCopy(ExtensionOf(name));
    const std::uint32_t cluster = reads.FirstCluster(entry, &geometry, false, extension);
    ScanLogRecord record;
    record.rootLabel = reads.RootLabel();
    record.engineKind = kEngineProfessionalFat;
    record.entryId = cluster;
    record.clusterBytes = static_cast<std::int32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(geometry.sectorsPerCluster) * reads.BytesPerSector(), INT32_MAX));
    FillTimes(entry, &record);
    record.size = entry.U32(kSizeOffset);
    record.dataStartSector = geometry.dataStart;
    record.locationSector = entrySector;
    record.partitionStartSector = geometry.targetStart;
    record.SetName(name);
    record.headerValid = reads.HeaderValid(extension, cluster, geometry);
    store->AddRecord(record);
    tree.AddFile(record.recordNumber, cluster, dir, g);
}

void CProfessionalFatRecovery::State::ResolvePendingFiles() {
    if (geometriesResolved >= geometries.Count() || pendingFiles.empty()) {
        geometriesResolved = geometries.Count();
        return;
    }
    // Writing can add nothing to pendingFiles, but take the list to be safe.
    std::vector<PendingFile> pending;
    pending.swap(pendingFiles);
    for (std::size_t g = geometriesResolved; g < geometries.Count(); ++g) {
        for (PendingFile& file : pending) {
            std::uint64_t at = 0;
            if (file.resolved || !geometries[static_cast<int>(g)].ClusterSector(file.dir, &at) ||
                at != file.dirSector) {
                continue;
            }
            WriteFile(ByteView(file.entry.data(), file.entry.size()), file.name, file.entrySector, file.dir,
                      static_cast<int>(g));
            file.resolved = true;
        }
    }
    geometriesResolved = geometries.Count();
    for (PendingFile& file : pending) {
        if (!file.resolved) pendingFiles.push_back(std::move(file));
    }
}

void CProfessionalFatRecovery::State::ParseOrphans() {
    if (geometries.Empty()) {
        joiner.DropOrphans();  // nothing in them could ever be placed
        return;
    }
    joiner.TakeOrphans([this](std::uint64_t sectorNumber, ByteView orphan) {
        if (JoinWaitingTail(orphan.data(), sectorNumber)) return;
        std::uint32_t cluster = 0;
        int g = geometries.OpeningCluster(sectorNumber, &cluster);
        if (g >= 0) dirRunOrphan = {g, cluster, sectorNumber};
        if (g < 0 && dirRunOrphan.geometry >= 0 && sectorNumber >= dirRunOrphan.sector &&
            sectorNumber - dirRunOrphan.sector < geometries[dirRunOrphan.geometry].ClusterLength(dirRunOrphan.cluster)) {
            g = dirRunOrphan.geometry;
            cluster = dirRunOrphan.cluster;
        }
        if (g < 0) {
            g = geometries.NearestBelow(sectorNumber);
            std::uint64_t start = 0;
            if (g < 0 || !geometries[g].ClusterOf(sectorNumber, &cluster, &start)) return;
        }
        ParseSector(orphan.data(), sectorNumber, g, cluster);
    });
}

void CProfessionalFatRecovery::State::WriteTree() {
    FatRepairedTree repaired = tree.Finish(reads.RootLabel());
    for (FatRepairedTree::Folder& folder : repaired.folders) {
        store->AddRecord(folder.record);
        store->AddChild(repaired.KeyOf(folder.parent), folder.record.recordNumber, folder.cluster,
                        folder.record.name.data());
    }
    for (const FatRepairedTree::File& file : repaired.files) {
        store->AddChild(repaired.KeyOf(file.dir), file.recordNumber, file.cluster, nullptr);
    }
}

int CProfessionalFatRecovery::State::FinishFatTree(bool stopped) {
    if (!store) return kErrorInvalidHandle;
    // Kept before the tree changes anything; a finished sweep leaves nothing
    // to continue.
    int kept = kErrorSuccess;
    if (stopped) {
        kept = SaveSweepState();
    } else {
        RemoveSweepState(SweepStatePath());
    }
    ParseOrphans();
    joiner.DropTails();
    ResolvePendingFiles();
    for (PendingFile& file : pendingFiles) {
        const int g = geometries.NearestBelow(file.dirSector);
        if (g < 0) continue;
        WriteFile(ByteView(file.entry.data(), file.entry.size()), file.name, file.entrySector, file.dir, g);
        file.resolved = true;
    }
    pendingFiles.clear();
    WriteTree();
    const int flushed = store->Flush();
    return flushed != kErrorSuccess ? flushed : kept;
}

namespace {

constexpr std::string_view kSweepStateTag = "SLFATSW1";

}  // namespace

int CProfessionalFatRecovery::State::SaveSweepState() {
    (void)store->Flush();
    SweepStateWriter out;
    out.U32(store->RecordCount());
    out.U32(reads.BytesPerSector());
    out.U64(reads.StartSector());
    out.U64(geometriesResolved);
    out.I32(dirRun.geometry);
    out.U32(dirRun.cluster);
    out.U64(dirRun.sector);
    out.U64(pendingFiles.size());
    for (const PendingFile& file : pendingFiles) {
        out.Bytes(ByteView(file.entry.data(), file.entry.size()));
        out.Bytes(ByteView(reinterpret_cast<const unsigned char*>(file.name.data()), file.name.size()));
        out.U64(file.entrySector);
        out.U32(file.dir);
        out.U64(file.dirSector);
        out.U8(file.resolved ? 1 : 0);
    }
    geometries.Save(out);
    joiner.Save(out);
    tree.Save(out);
    return WriteSweepState(SweepStatePath(), kSweepStateTag, out.Data());
}

bool CProfessionalFatRecovery::State::LoadSweepState() {
    std::vector<unsigned char> bytes;
    if (!ReadSweepState(SweepStatePath(), kSweepStateTag, &bytes)) return false;
    SweepStateReader in(ByteView(bytes.data(), bytes.size()));
    const std::uint32_t records = in.U32();
    if (in.U32() != reads.BytesPerSector() || in.U64() != reads.StartSector() || records > store->RecordCount()) {
        return false;
    }
    geometriesResolved = static_cast<std::size_t>(in.U64());
    dirRun.geometry = in.I32();
    dirRun.cluster = in.U32();
    dirRun.sector = in.U64();
    const std::size_t pending = in.Count(8 * 4 + 12 + 1);
    for (std::size_t i = 0; i < pending && in.Ok(); ++i) {
        PendingFile file;
        const std::vector<unsigned char> entry = in.Bytes();
        if (entry.size() != file.entry.size()) in.Fail();
        if (!in.Ok()) break;
        std::copy(entry.begin(), entry.end(), file.entry.begin());
        const std::vector<unsigned char> name = in.Bytes();
        file.name.assign(name.begin(), name.end());
        file.entrySector = in.U64();
        file.dir = in.U32();
        file.dirSector = in.U64();
        file.resolved = in.U8() != 0;
        pendingFiles.push_back(std::move(file));
    }
    const bool loaded = in.Ok() && geometries.Load(in) && joiner.Load(in) && tree.Load(in) && in.AtEnd() &&
                        geometriesResolved <= geometries.Count() && dirRun.geometry < static_cast<int>(geometries.Count());
    if (!loaded || store->DropRecordsAfter(records, true) != kErrorSuccess) {
        Clear();
        return false;
    }
    return true;
}

int CProfessionalFatRecovery::State::CopyFile(const ScanLogRecord& record, const std::string& path) {
    return CopyFoundFile(FatClusterStream(reads, record), path, copyProgress, userData);
}

bool CProfessionalFatRecovery::State::ChildrenKey(std::uint32_t folderId, FolderKey* key) const {
    for (const auto& [candidate, list] : store->FolderChildren()) {
        if (FolderKeyId(candidate) == folderId) {
            *key = candidate;
            return true;
        }
    }
    return false;
}

int CProfessionalFatRecovery::State::Recover(const ScanLogRecord* record, const std::string& destinationPath) {
    if (record != nullptr && record->isFolder != 0 && store) (void)store->Flush();
    return RecoverFoundTree(
        record, destinationPath, 0,
        [this](const ScanLogRecord& folder, int, std::vector<ScanLogRecord>& children) {
            FolderKey key = 0;
            if (store && ChildrenKey(folder.entryId, &key)) (void)store->ListChildren(key, children);
        },
        [this](const ScanLogRecord& file, const std::string& path) { return CopyFile(file, path); },
        copyProgress, userData);
}

int CProfessionalFatRecovery::State::ReadFileData(const std::string& previewFolder, const ScanLogRecord& record,
                                                  std::string* previewPath, unsigned char* buffer,
                                                  std::uint32_t* byteCount, ReadProgressCallback progress,
                                                  void* progressData) {
    return ReadFoundFileData(FatClusterStream(reads, record), previewFolder, record, previewPath, buffer, byteCount,
                             progress, progressData);
}

CProfessionalFatRecovery::CProfessionalFatRecovery(std::shared_ptr<ScanSession> session)
    : FoundRecordPart(std::move(session)), state_(std::make_unique<State>()) {}

CProfessionalFatRecovery::~CProfessionalFatRecovery() {
    if (state_->store) state_->store->Close();
}

std::unique_ptr<ScanLogStore>& CProfessionalFatRecovery::StoreSlot() { return state_->store; }
EngineTarget* CProfessionalFatRecovery::Target() { return &state_->reads.Target(); }
int CProfessionalFatRecovery::FinishOpen(int error) { return state_->FinishOpen(error); }
bool CProfessionalFatRecovery::Opened() const { return state_->reads.Opened(); }

void CProfessionalFatRecovery::OnCallbacksChanged() {
    // The copy code of the rebuild reads them from its state.
    state_->copyProgress = copyProgress_;
    state_->userData = userData_;
}

int CProfessionalFatRecovery::StreamData(const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                                         FoundPieceProgress progress, void* progressContext) {
    return FatClusterStream(state_->reads, record)(sink, sinkContext, progress, progressContext);
}

int CProfessionalFatRecovery::StartFatLog(const char* logName) {
    State& s = *state_;
    s.Clear();
    ScanLogStore& store = NewStore();
    if (logName != nullptr) {
        const int error = store.Open(*session_, logName);
        // A log whose sweep stopped goes on from what the rebuild knew then.
        if (error == kErrorSuccess) (void)s.LoadSweepState();
        return error;
    }
    return store.Open(*session_, FormatLogName("Pro_Fat", static_cast<std::int64_t>(s.reads.StartSector()), LocalNow()));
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
            claims[i] = ClassifyFatSweepSector(ByteView(sector, s)) != FatSweepSector::kNone ? kClaimOffer : 0;
        }
    }
};

}  // namespace

std::unique_ptr<ISweepClassifier> CProfessionalFatRecovery::MakeClassifier() const {
    return std::make_unique<DirectorySectorClassifier>();
}

SweepAnswer CProfessionalFatRecovery::OfferSector(const SweepSector& sector, const SweepPosition&, std::uint64_t*) {
    // Whether the sector is ours depends on its bytes alone; only taking it
    // changes the rebuild.
    const FatSweepSector kind = ClassifyFatSweepSector(sector.bytes);
    if (kind == FatSweepSector::kNone) return SweepAnswer::kNotMine;
    if (kind == FatSweepSector::kFolderStart) {
        state_->OnFolderStartSector(sector.bytes.data(), sector.number);
    } else {
        state_->OnDirectorySector(sector.bytes.data(), sector.number);
    }
    return SweepAnswer::kTaken;
}

void CProfessionalFatRecovery::OnFolderStartSector(const unsigned char* sector, std::uint64_t sectorNumber) {
    state_->OnFolderStartSector(sector, sectorNumber);
}

void CProfessionalFatRecovery::OnDirectorySector(const unsigned char* sector, std::uint64_t sectorNumber) {
    state_->OnDirectorySector(sector, sectorNumber);
}

int CProfessionalFatRecovery::FinishFatTree(bool stopped) { return state_->FinishFatTree(stopped); }

std::int32_t CProfessionalFatRecovery::BytesPerSector() const {
    return static_cast<std::int32_t>(state_->reads.BytesPerSector());
}

int CProfessionalFatRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath,
                                      int /*rootDepth*/) {
    return state_->Recover(record, destinationPath);
}

}  // namespace sl
