#pragma once
// Builds the engine that fits a target's file system and the scan kind, already
// open on the target.

#include <cstdint>
#include <memory>
#include <string>

#include "core/FileSystemDetection.h"
#include "core/IFileRecoveryParse.h"

namespace sl {

// Scan kinds: 0 looks for deleted files only, 1 is the full (deep) scan.
inline constexpr int kScanKindQuick = 0;
inline constexpr int kScanKindFull = 1;

// The first image file loaded is 1001, the next 1002, and so on.
inline constexpr std::uint16_t kFirstImageNumber = 1001;

// Reads the first 16 KiB of a partition of disk N (startSector in device
// sectors) or of an image and classifies it. Fails when the target cannot be
// opened or holds fewer than 16 KiB there.
int DetectDiskFileSystem(int diskNumber, std::uint64_t startSector, FileSystemClass* fsClass);
int DetectImageFileSystem(const std::string& imagePath, FileSystemClass* fsClass);

// The class name of the engine made for a file system and scan kind; null
// where no engine is made.
const char* EngineClassName(FileSystemClass fsClass, int scanKind);

// The engine is returned even when its own open failed (it then finds nothing);
// null when the target cannot be read or no engine fits.
std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int diskNumber, std::uint64_t startSector,
                                                     std::uint64_t sectorCount, std::uint16_t driveLetter,
                                                     int scanKind);
std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, std::uint16_t imageNumber,
                                                      int scanKind);

}  // namespace sl
