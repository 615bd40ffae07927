#include "deepscan/EngineFactory.h"

#include <array>

#include "core/CFastExtRecovery.h"
#include "core/DiskReader.h"
#include "core/IPartitionOpen.h"
#include "core/ISharedOpen.h"
#include "deepscan/CPartitionedRecovery.h"
#include "deepscan/CProfessionalRecovery.h"
#include "exfat/CFastExfatRecovery.h"
#include "exfat/ExfatVolume.h"
#include "fat/CFastFatRecovery.h"
#include "fat/FatVolume.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/NtfsVolume.h"
#include "partitions/PartitionTable.h"
#include "platform/Errors.h"

namespace sl {

namespace {

template <class Engine>
std::unique_ptr<IFileRecoveryParse> Make(std::shared_ptr<ScanSession> session) {
    return std::make_unique<Engine>(std::move(session));
}
// Finds nothing, so it writes nowhere.
std::unique_ptr<IFileRecoveryParse> MakeExt(std::shared_ptr<ScanSession>) { return std::make_unique<CFastExtRecovery>(); }

// One row per engine the factory makes. To add a file system: its engine
// (its own folder), one row here, and its test in the detection table.
//   fsClass, scanKind  what the row answers for (FileSystemClass, quick or full)
//   className          for `detect` and the logs
//   make               builds the engine on a scan session
//   engineKind         the number its found records carry (ScanLogRecord::engineKind);
//                      a new engine defines it in its own header
//   kindName           how listings (scan --json) name records of that kind
//   volumeSectors      the volume's length in its own sectors from its boot
//                      sector (null: unknown), so that a full scan knows where
//                      the file system ends and the rest of the target begins
struct EngineEntry {
    FileSystemClass fsClass;
    int scanKind;
    const char* className;
    std::unique_ptr<IFileRecoveryParse> (*make)(std::shared_ptr<ScanSession>);
    std::int32_t engineKind;
    const char* kindName;
    std::uint64_t (*volumeSectors)(ByteView boot);
};

std::uint64_t NtfsSectors(ByteView boot) { return NtfsVolumeSectors(boot); }
std::uint64_t FatSectors(ByteView boot) { return FatVolumeSectors(boot); }
std::uint64_t ExfatSectors(ByteView boot) {
    ExfatVolume volume;
    return DecodeExfatBootSector(boot, &volume) ? volume.volumeLength : 0;
}
std::unique_ptr<IFileRecoveryParse> MakeWholeDisk(std::shared_ptr<ScanSession> session) {
    return std::make_unique<CPartitionedRecovery>(std::move(session), kScanKindQuick);
}

// No found records (the Ext engine finds nothing).
constexpr std::int32_t kNoEngineKind = -1;

// The one place that knows which engine each file system and scan kind gets.
// A full scan of any target is the composite engine.
constexpr std::array kEngines = {
    EngineEntry{FileSystemClass::kNtfs, kScanKindQuick, "CFastNtfsRecovery", &Make<CFastNtfsRecovery>,
                kEngineFastNtfs, "ntfs", &NtfsSectors},
    EngineEntry{FileSystemClass::kFat, kScanKindQuick, "CFastFatRecovery", &Make<CFastFatRecovery>,
                kEngineFastFat, "fat", &FatSectors},
    EngineEntry{FileSystemClass::kExt, kScanKindQuick, "CFastExtRecovery", &MakeExt, kNoEngineKind, nullptr, nullptr},
    EngineEntry{FileSystemClass::kExfat, kScanKindQuick, "CFastExfatRecovery", &Make<CFastExfatRecovery>,
                kEngineFastExfat, "exfat", &ExfatSectors},
};
constexpr EngineEntry kFullScanEngine{FileSystemClass::kOther, kScanKindFull, "CProfessionalRecovery",
                                      &Make<CProfessionalRecovery>, kNoEngineKind, nullptr, nullptr};
// A whole disk with partitions (or volumes found without a table) holds no
// file system of its own: its quick scan is this engine, whatever the class;
// it writes the partitions' folders.
constexpr EngineEntry kWholeDiskEngine{FileSystemClass::kOther, kScanKindQuick, "CPartitionedRecovery",
                                       &MakeWholeDisk, kEnginePartition, "partition", nullptr};

// The kinds the full scan's own parts write.
struct PartKind {
    std::int32_t engineKind;
    const char* kindName;
};
constexpr std::array kPartKinds = {
    PartKind{kEngineProfessionalNtfs, "ntfs-rebuilt"},
    PartKind{kEngineProfessionalFat, "fat-rebuilt"},
    PartKind{kEngineFileType, "carved"},
};

constexpr bool KindsAreUnique() {
    for (std::size_t i = 0; i < kEngines.size(); ++i) {
        if (kEngines[i].engineKind == kNoEngineKind) continue;
        for (std::size_t j = i + 1; j < kEngines.size(); ++j)
            if (kEngines[i].engineKind == kEngines[j].engineKind) return false;
        for (const PartKind& part : kPartKinds)
            if (part.engineKind == kEngines[i].engineKind) return false;
        if (kEngines[i].engineKind == kWholeDiskEngine.engineKind) return false;
    }
    return true;
}
static_assert(KindsAreUnique(), "every engine kind belongs to one engine");

const EngineEntry* FindEngine(FileSystemClass fsClass, int scanKind) {
    if (scanKind == kScanKindFull) return &kFullScanEngine;
    for (const EngineEntry& entry : kEngines)
        if (entry.fsClass == fsClass && entry.scanKind == scanKind) return &entry;
    return nullptr;
}

std::unique_ptr<IFileRecoveryParse> MakeEngine(FileSystemClass fsClass, int scanKind,
                                               std::shared_ptr<ScanSession> session) {
    const EngineEntry* entry = FindEngine(fsClass, scanKind);
    return entry != nullptr ? entry->make(std::move(session)) : nullptr;
}

}  // namespace

const char* EngineKindName(std::int32_t kind) {
    if (kind == kWholeDiskEngine.engineKind) return kWholeDiskEngine.kindName;
    for (const EngineEntry& entry : kEngines)
        if (entry.engineKind == kind && entry.kindName != nullptr) return entry.kindName;
    for (const PartKind& part : kPartKinds)
        if (part.engineKind == kind) return part.kindName;
    return "unknown";
}

std::uint64_t VolumeSectorsFromBoot(ByteView boot) {
    const FileSystemClass fsClass = ClassifyFileSystem(boot);
    for (const EngineEntry& entry : kEngines)
        if (entry.fsClass == fsClass && entry.volumeSectors != nullptr) return entry.volumeSectors(boot);
    return 0;
}

bool IsQuickEngineKind(std::int32_t kind) {
    if (kind == kNoEngineKind) return false;
    if (kind == kWholeDiskEngine.engineKind) return true;
    for (const EngineEntry& entry : kEngines)
        if (entry.engineKind == kind && entry.scanKind == kScanKindQuick) return true;
    return false;
}

bool HoldsPartitionTable(DiskReader& reader) {
    if (!reader.handle) return false;
    PartitionTable table;
    return ReadPartitionsOrFindVolumes(*reader.handle, reader.sectorSize, &table) == kErrorSuccess &&
           !table.partitions.empty();
}

const char* EngineClassName(FileSystemClass fsClass, int scanKind) {
    const EngineEntry* entry = FindEngine(fsClass, scanKind);
    return entry != nullptr ? entry->className : nullptr;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineOn(const DiskReader& reader, const TargetPlace& place, int scanKind,
                                                   std::shared_ptr<ScanSession> session) {
    if (!reader.handle) return nullptr;
    DiskReader shared = reader;
    const bool imagePartition = !place.isImage && !place.imagePath.empty();
    const std::uint64_t start = place.isImage ? 0 : place.startSector;
    FileSystemClass fsClass = FileSystemClass::kOther;
    if (ClassifyReader(shared, start, &fsClass) != kErrorSuccess) return nullptr;
    const bool wholeDisk = !imagePartition && start == 0 && fsClass == FileSystemClass::kOther &&
                           scanKind == kScanKindQuick && HoldsPartitionTable(shared);
    auto engine = wholeDisk ? kWholeDiskEngine.make(std::move(session)) : MakeEngine(fsClass, scanKind, std::move(session));
    // One partition of an image is only read by engines that keep to a partition's bounds.
    if (imagePartition && dynamic_cast<IPartitionOpen*>(engine.get()) == nullptr) return nullptr;
    auto* open = dynamic_cast<ISharedOpen*>(engine.get());
    if (open == nullptr) return nullptr;
    (void)open->OpenOn(shared, place);
    return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int diskNumber, std::uint64_t startSector,
                                                     std::uint64_t sectorCount, std::uint16_t driveLetter,
                                                     int scanKind, std::shared_ptr<ScanSession> session) {
    DiskReader reader;
    if (OpenDiskReader(&reader, diskNumber) != kErrorSuccess) return nullptr;
    FlushVolume(session->Volumes(), driveLetter);
    return CreateEngineOn(reader, TargetPlace{false, std::string(), diskNumber, startSector, sectorCount, driveLetter},
                          scanKind, std::move(session));
}

std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, std::uint16_t imageNumber,
                                                      int scanKind, std::shared_ptr<ScanSession> session) {
    DiskReader reader;
    if (OpenImageReader(imagePath, &reader) != kErrorSuccess) return nullptr;
    return CreateEngineOn(reader, TargetPlace{true, imagePath, -1, 0, 0, imageNumber}, scanKind, std::move(session));
}

std::unique_ptr<IFileRecoveryParse> CreateImagePartitionEngine(const std::string& imagePath, std::uint64_t startSector,
                                                               std::uint64_t sectorCount, std::uint16_t imageNumber,
                                                               int scanKind, std::shared_ptr<ScanSession> session) {
    DiskReader reader;
    if (OpenImageReader(imagePath, &reader) != kErrorSuccess) return nullptr;
    return CreateEngineOn(reader, TargetPlace{false, imagePath, -1, startSector, sectorCount, imageNumber}, scanKind,
                          std::move(session));
}

}  // namespace sl
