#pragma once
// Which file system a target holds, from its first 16 KiB. The tests decide
// which engine runs; they do not judge whether a volume is healthy.

#include "platform/ByteView.h"

namespace sl {

// How much of the target the factory reads to classify it.
inline constexpr std::size_t kDetectionBytes = 16384;

enum class FileSystemClass { kNtfs, kFat, kExt, kOther };

const char* FileSystemClassName(FileSystemClass fsClass);

// Each test takes the bytes from the start of the partition or image.
bool IsNtfsBootSector(ByteView start);
bool IsFatBootSector(ByteView start);
bool IsExtSuperblock(ByteView start);

// NTFS first, then FAT, then Ext; anything else is other.
FileSystemClass ClassifyFileSystem(ByteView start);

}  // namespace sl
