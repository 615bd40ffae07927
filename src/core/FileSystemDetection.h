#pragma once
// Which file system a target holds, from its first 16 KiB. The tests decide
// which engine runs; they do not judge whether a volume is healthy.

#include <cstdint>
#include <string>

#include "platform/ByteView.h"

namespace sl {

// How much of the target the factory reads to classify it.
inline constexpr std::size_t kDetectionBytes = 16384;

enum class FileSystemClass { kNtfs, kFat, kExt, kExfat, kOther };

const char* FileSystemClassName(FileSystemClass fsClass);

// Each test takes the bytes from the start of the partition or image.
bool IsNtfsBootSector(ByteView start);
bool IsFatBootSector(ByteView start);
bool IsExtSuperblock(ByteView start);
bool IsExfatBootSector(ByteView start);

// NTFS first, then FAT, then Ext, then exFAT; anything else is other.
FileSystemClass ClassifyFileSystem(ByteView start);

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
// The same on an open reader.
struct DiskReader;
int ClassifyReader(DiskReader& reader, std::uint64_t startSector, FileSystemClass* fsClass);

}  // namespace sl
