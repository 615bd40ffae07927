#pragma once
// Byte offsets of the NTFS structures the engines read. Values at these
// offsets come from a disk: they are read with ByteView and checked before use.

#include <cstddef>
#include <cstdint>

namespace sl::ntfs {

// Boot sector.
inline constexpr std::size_t kBootBytesPerSector = 0x0B;     // u16; 0 stands for 512
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D;  // u8; 0x80 and above: 2^(256 - value)
inline constexpr std::size_t kBootTotalSectors = 0x28;      // u64, without the backup boot sector
inline constexpr std::size_t kBootMftCluster = 0x30;         // u64

// FILE record header.
inline constexpr std::size_t kRecordUpdateSequenceCount = 0x06;  // u16: 1 + protected 512-byte blocks
inline constexpr std::size_t kRecordFirstAttribute = 0x14;       // u16
inline constexpr std::size_t kRecordFlags = 0x16;                // u16
inline constexpr std::size_t kRecordBytesInUse = 0x18;           // u32: end of the attribute area
inline constexpr std::size_t kRecordBytesAllocated = 0x1C;       // u32
inline constexpr std::size_t kRecordNumber = 0x2C;               // u32
inline constexpr std::size_t kRecordUpdateSequenceNumber = 0x30;  // u16: also the last two bytes of each block
inline constexpr std::size_t kRecordUpdateSequenceArray = 0x32;  // u16 per protected block
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;

// Every 512-byte block of a record ends with the update sequence number; the
// real last two bytes are kept in the update sequence array.
inline constexpr std::size_t kFixupBlockBytes = 512;

// Attribute header (offsets from the attribute's start).
inline constexpr std::size_t kAttrType = 0x00;           // u32
inline constexpr std::size_t kAttrLength = 0x04;         // u32, whole attribute
inline constexpr std::size_t kAttrNonResident = 0x08;    // u8
inline constexpr std::size_t kAttrNameLength = 0x09;     // u8, UTF-16 units
inline constexpr std::size_t kAttrValueLength = 0x10;    // u32, resident
inline constexpr std::size_t kAttrValueOffset = 0x14;    // u16, resident
inline constexpr std::size_t kAttrRunListOffset = 0x20;  // u16, non-resident
inline constexpr std::size_t kAttrRealSize = 0x30;       // u64, non-resident
// A non-resident attribute's header reaches at least this far.
inline constexpr std::size_t kNonResidentHeaderBytes = 0x30;

inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;
// Types from here on are no attribute types: the walk has gone astray.
inline constexpr std::uint32_t kAttrTypeLimit = 0xFDFDFDFD;

// $FILE_NAME value, at fixed offsets from the attribute's start.
inline constexpr std::size_t kFileNameParent = 0x18;        // u32: low half of the parent reference
inline constexpr std::size_t kFileNameCreated = 0x20;       // FILETIME
inline constexpr std::size_t kFileNameModified = 0x28;      // FILETIME
inline constexpr std::size_t kFileNameAccessed = 0x38;      // FILETIME
inline constexpr std::size_t kFileNameRealSize = 0x48;      // u64
inline constexpr std::size_t kFileNameLength = 0x58;        // u8, UTF-16 units
inline constexpr std::size_t kFileNameNamespace = 0x59;     // u8
inline constexpr std::size_t kFileNameText = 0x5A;          // UTF-16LE
inline constexpr std::uint8_t kNamespaceWin32 = 1;

// $ATTRIBUTE_LIST entry.
inline constexpr std::size_t kListEntryType = 0x00;     // u32
inline constexpr std::size_t kListEntryLength = 0x04;   // u16
inline constexpr std::size_t kListEntryRecord = 0x10;   // u32 + u16: 48-bit record number
inline constexpr std::size_t kListEntryMinBytes = 0x1A;
// Where the entries of a resident list start, from the attribute's start.
inline constexpr std::size_t kResidentListEntries = 0x18;

// Well-known records.
inline constexpr std::uint32_t kRecordMft = 0;
inline constexpr std::uint32_t kRecordRoot = 5;
inline constexpr std::uint32_t kRecordBitmap = 6;
inline constexpr std::uint32_t kLastSystemRecord = 11;

}  // namespace sl::ntfs
