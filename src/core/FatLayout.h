#pragma once
// Byte offsets of the FAT boot sector and of a FAT directory entry, in one
// place for everything that reads them: the detection table, the
// directory-sector tests and the FAT engines.

#include <cstddef>

namespace sl::fat {

// Boot sector: the BIOS parameter block (NTFS shares its first fields).
inline constexpr std::size_t kBytesPerSectorOffset = 0x0B;
inline constexpr std::size_t kSectorsPerClusterOffset = 0x0D;
inline constexpr std::size_t kReservedSectorsOffset = 0x0E;
inline constexpr std::size_t kFatCountOffset = 0x10;
inline constexpr std::size_t kRootEntriesOffset = 0x11;
inline constexpr std::size_t kTotalSectors16Offset = 0x13;
inline constexpr std::size_t kFatSectors16Offset = 0x16;
inline constexpr std::size_t kTotalSectors32Offset = 0x20;
// FAT32 only.
inline constexpr std::size_t kFatSectors32Offset = 0x24;
inline constexpr std::size_t kRootClusterOffset = 0x2C;
inline constexpr std::size_t kFat32TypeOffset = 0x52;

// Directory entry (32 bytes).
inline constexpr std::size_t kShortNameBytes = 11;
inline constexpr std::size_t kAttributeOffset = 11;
inline constexpr std::size_t kLongNameChecksumOffset = 13;  // long-name entries
inline constexpr std::size_t kCreationTenthsOffset = 13;    // short entries
inline constexpr std::size_t kCreationTimeOffset = 14;
inline constexpr std::size_t kCreationDateOffset = 16;
inline constexpr std::size_t kAccessDateOffset = 18;
inline constexpr std::size_t kClusterHighOffset = 20;
inline constexpr std::size_t kWriteTimeOffset = 22;
inline constexpr std::size_t kWriteDateOffset = 24;
inline constexpr std::size_t kClusterLowOffset = 26;
inline constexpr std::size_t kSizeOffset = 28;

}  // namespace sl::fat
