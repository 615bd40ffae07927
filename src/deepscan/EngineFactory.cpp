#include "deepscan/EngineFactory.h"

#include <array>

#include "core/CFastExtRecovery.h"
#include "core/DiskReader.h"
#include "core/IPartitionOpen.h"
#include "deepscan/CPartitionedRecovery.h"
#include "deepscan/CProfessionalRecovery.h"
#include "exfat/CFastExfatRecovery.h"
#include "fat/CFastFatRecovery.h"
#include "ntfs/CFastNtfsRecovery.h"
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

struct EngineEntry {
    FileSystemClass fsClass;
    int scanKind;
    const char* className;
    std::unique_ptr<IFileRecoveryParse> (*make)(std::shared_ptr<ScanSession>);
};

// The one place that knows which engine each file system and scan kind gets.
// A full scan of any target is the composite engine.
constexpr std::array kEngines = {
    EngineEntry{FileSystemClass::kNtfs, kScanKindQuick, "CFastNtfsRecovery", &Make<CFastNtfsRecovery>},
    EngineEntry{FileSystemClass::kFat, kScanKindQuick, "CFastFatRecovery", &Make<CFastFatRecovery>},
    EngineEntry{FileSystemClass::kExt, kScanKindQuick, "CFastExtRecovery", &MakeExt},
    EngineEntry{FileSystemClass::kExfat, kScanKindQuick, "CFastExfatRecovery", &Make<CFastExfatRecovery>},
};
constexpr EngineEntry kFullScanEngine{FileSystemClass::kOther, kScanKindFull, "CProfessionalRecovery",
                                      &Make<CProfessionalRecovery>};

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

std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int diskNumber, std::uint64_t startSector,
                                                     std::uint64_t sectorCount, std::uint16_t driveLetter,
                                                     int scanKind, std::shared_ptr<ScanSession> session) {
    DiskReader reader;
    if (OpenDiskReader(&reader, diskNumber) != kErrorSuccess) return nullptr;
    FlushVolume(session->Volumes(), driveLetter);
    FileSystemClass fsClass = FileSystemClass::kOther;
    if (ClassifyReader(reader, startSector, &fsClass) != kErrorSuccess) return nullptr;
    const bool partitioned = fsClass == FileSystemClass::kOther && startSector == 0 && scanKind == kScanKindQuick &&
                             HoldsPartitionTable(reader);
    CloseReader(&reader);
    if (partitioned) {
        auto engine = std::make_unique<CPartitionedRecovery>(session, scanKind);
        (void)engine->OpenDisk(diskNumber, startSector, sectorCount, driveLetter);
        return engine;
    }
    auto engine = MakeEngine(fsClass, scanKind, std::move(session));
    if (engine) (void)engine->OpenDisk(diskNumber, startSector, sectorCount, driveLetter);
    return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, std::uint16_t imageNumber,
                                                      int scanKind, std::shared_ptr<ScanSession> session) {
    FileSystemClass fsClass = FileSystemClass::kOther;
    if (DetectImageFileSystem(imagePath, &fsClass) != kErrorSuccess) return nullptr;
    if (fsClass == FileSystemClass::kOther && scanKind == kScanKindQuick) {
        DiskReader reader;
        if (OpenImageReader(imagePath, &reader) == kErrorSuccess && HoldsPartitionTable(reader)) {
            auto engine = std::make_unique<CPartitionedRecovery>(session, scanKind);
            (void)engine->OpenImage(imagePath, imageNumber);
            return engine;
        }
    }
    auto engine = MakeEngine(fsClass, scanKind, std::move(session));
    if (engine) (void)engine->OpenImage(imagePath, imageNumber);
    return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateImagePartitionEngine(const std::string& imagePath, std::uint64_t startSector,
                                                               std::uint64_t sectorCount, std::uint16_t imageNumber,
                                                               int scanKind, std::shared_ptr<ScanSession> session) {
    DiskReader reader;
    if (OpenImageReader(imagePath, &reader) != kErrorSuccess) return nullptr;
    FileSystemClass fsClass = FileSystemClass::kOther;
    if (ClassifyReader(reader, startSector, &fsClass) != kErrorSuccess) return nullptr;
    CloseReader(&reader);
    auto engine = MakeEngine(fsClass, scanKind, std::move(session));
    auto* partitionOpen = dynamic_cast<IPartitionOpen*>(engine.get());
    if (partitionOpen == nullptr) return nullptr;
    (void)partitionOpen->OpenImagePartition(imagePath, startSector, sectorCount, imageNumber);
    return engine;
}

}  // namespace sl
