#pragma once
// exFAT on-disk layout: boot sector fields and directory entry offsets, by
// name, for the volume decoder, the entry-set parser and the engines.

#include <cstddef>
#include <cstdint>

namespace sl::exfat {

// Boot sector (the main boot region's first sector).
inline constexpr std::size_t kFileSystemNameOffset = 3;  // "EXFAT   "
inline constexpr std::size_t kMustBeZeroOffset = 11;     // 53 zero bytes
inline constexpr std::size_t kMustBeZeroBytes = 53;
inline constexpr std::size_t kPartitionOffsetOffset = 64;
inline constexpr std::size_t kVolumeLengthOffset = 72;
inline constexpr std::size_t kFatOffsetOffset = 80;
inline constexpr std::size_t kFatLengthOffset = 84;
inline constexpr std::size_t kClusterHeapOffsetOffset = 88;
inline constexpr std::size_t kClusterCountOffset = 92;
inline constexpr std::size_t kRootClusterOffset = 96;
inline constexpr std::size_t kBytesPerSectorShiftOffset = 108;
inline constexpr std::size_t kSectorsPerClusterShiftOffset = 109;
inline constexpr std::size_t kNumberOfFatsOffset = 110;
inline constexpr std::size_t kBootSignatureOffset = 510;

// Directory entries are 32 bytes; the type byte's top bit says "in use".
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::uint8_t kInUse = 0x80;
inline constexpr std::uint8_t kEndOfDirectory = 0x00;
inline constexpr std::uint8_t kTypeBitmap = 0x81;
inline constexpr std::uint8_t kTypeUpcase = 0x82;
inline constexpr std::uint8_t kTypeLabel = 0x83;
inline constexpr std::uint8_t kTypeFile = 0x85;         // 0x05 once deleted
inline constexpr std::uint8_t kTypeStream = 0xC0;       // 0x40 once deleted
inline constexpr std::uint8_t kTypeName = 0xC1;         // 0x41 once deleted

// File entry.
inline constexpr std::size_t kSecondaryCountOffset = 1;
inline constexpr std::size_t kSetChecksumOffset = 2;
inline constexpr std::size_t kAttributesOffset = 4;
inline constexpr std::size_t kCreateTimeOffset = 8;
inline constexpr std::size_t kModifyTimeOffset = 12;
inline constexpr std::size_t kAccessTimeOffset = 16;
inline constexpr std::size_t kCreate10msOffset = 20;
inline constexpr std::size_t kModify10msOffset = 21;
inline constexpr std::size_t kCreateUtcOffsetOffset = 22;  // bit 7: valid; 7-bit quarters of an hour
inline constexpr std::size_t kModifyUtcOffsetOffset = 23;
inline constexpr std::size_t kAccessUtcOffsetOffset = 24;
inline constexpr std::uint16_t kAttrFolder = 0x10;

// Stream extension entry.
inline constexpr std::size_t kStreamFlagsOffset = 1;
inline constexpr std::uint8_t kFlagNoFatChain = 0x02;
inline constexpr std::size_t kNameLengthOffset = 3;
inline constexpr std::size_t kValidDataLengthOffset = 8;
inline constexpr std::size_t kFirstClusterOffset = 20;
inline constexpr std::size_t kDataLengthOffset = 24;

// File name entry: 15 UTF-16 units from byte 2.
inline constexpr std::size_t kNameUnitsOffset = 2;
inline constexpr std::size_t kNameUnitsPerEntry = 15;

// Allocation bitmap entry.
inline constexpr std::size_t kBitmapFirstClusterOffset = 20;
inline constexpr std::size_t kBitmapLengthOffset = 24;

// FAT values.
inline constexpr std::uint32_t kFatBad = 0xFFFFFFF7;
inline constexpr std::uint32_t kFatEnd = 0xFFFFFFFF;

}  // namespace sl::exfat
