#pragma once
// Builds the engine that fits a target's file system and the scan kind, already
// open on the target. Which engine each file system gets is one table in
// EngineFactory.cpp; the deep engine makes its quick engine through it too.

#include <cstdint>
#include <memory>
#include <string>

#include "core/DiskReader.h"
#include "core/EngineTarget.h"
#include "core/FileSystemDetection.h"
#include "core/IFileRecoveryParse.h"
#include "scanlog/ScanSession.h"

namespace sl {

// The class name of the engine made for a file system and scan kind; null
// where no engine is made.
const char* EngineClassName(FileSystemClass fsClass, int scanKind);

// How listings name the records of an engine kind ("ntfs", "fat-rebuilt",
// "carved", ...); "unknown" for a kind no engine writes.
const char* EngineKindName(std::int32_t kind);
// A volume's length in its own sectors from its boot sector, by the file
// system the boot sector names; 0 when unknown.
std::uint64_t VolumeSectorsFromBoot(ByteView boot);
// Whether records of kind come from a quick engine (a full scan hands requests
// about them to its quick engine).
bool IsQuickEngineKind(std::int32_t kind);

// The engine is returned even when its own open failed (it then finds nothing);
// null when the target cannot be read or no engine fits. It writes its logs
// and previews where the session says and asks it about volumes.
std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int diskNumber, std::uint64_t startSector,
                                                     std::uint64_t sectorCount, std::uint16_t driveLetter,
                                                     int scanKind, std::shared_ptr<ScanSession> session);
std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, std::uint16_t imageNumber,
                                                      int scanKind, std::shared_ptr<ScanSession> session);

// The engine for one partition inside an image of a whole disk (start and
// length in 512-byte sectors); null where no engine fits or the engine cannot
// be opened on a partition of an image.
std::unique_ptr<IFileRecoveryParse> CreateImagePartitionEngine(const std::string& imagePath, std::uint64_t startSector,
                                                               std::uint64_t sectorCount, std::uint16_t imageNumber,
                                                               int scanKind, std::shared_ptr<ScanSession> session);

// The same through a reader already open on the target, which the engine
// (and those it makes) then reads too: detection and the engines of a job
// open a target once. place says which target it is (see TargetPlace).
std::unique_ptr<IFileRecoveryParse> CreateEngineOn(const DiskReader& reader, const TargetPlace& place, int scanKind,
                                                   std::shared_ptr<ScanSession> session);

// A whole disk or image whose first sector is a partition table rather than a
// volume gets the engine that scans each partition with its own (for the
// quick scan; the full scan sweeps the whole target).
bool HoldsPartitionTable(DiskReader& reader);

}  // namespace sl
