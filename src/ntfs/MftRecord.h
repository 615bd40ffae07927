#pragma once
// MFT file records: reading one with its fix-up applied, walking its
// attributes, and getting at an attribute's runs or resident bytes, including
// through an attribute list. Every offset is checked against the buffer.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "ntfs/DataRun.h"
#include "ntfs/NtfsLayout.h"
#include "ntfs/NtfsVolume.h"
#include "platform/ByteView.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

// Every record read is this long, so that one read covers a record on any
// sector size; only the first recordSize bytes are the record.
inline constexpr std::size_t kMftWindowBytes = 8192;

// Results of the record helpers besides the error numbers.
inline constexpr int kNtfsNoSignature = -1;   // no "FILE" signature
inline constexpr int kNtfsNotFound = -100;    // no such attribute (or a read that failed silently)
inline constexpr int kNtfsNotResident = -101; // no resident $DATA to read

inline bool HasFileSignature(ByteView record) { return record.Matches(0, "FILE"); }

// The deep scan's test for a file record starting in a raw sector, before any
// fix-up: recordBytes is the assumed record size (two sectors of 512 bytes,
// else one sector), and the first block must still end in its sequence number.
bool LooksLikeFileRecordSector(ByteView sector, std::uint32_t recordBytes);
// Whether a record's header marks a folder.
inline bool IsFolderRecord(ByteView record) { return (record.U16(ntfs::kRecordFlags) & ntfs::kRecordIsDirectory) != 0; }

// Puts back the last two bytes of every 512-byte block of the record from the
// update sequence array at 0x32, as many blocks as the record's own count
// names and the record holds. The check values are not compared: a torn
// record is used as repaired.
void ApplyFixup(std::span<unsigned char> record, std::size_t recordSize);

// Reads the 8 KiB window at an absolute sector, requires "FILE" and applies
// the fix-up. 0, the read error (kNtfsNotFound when a read fell short without
// one), or kNtfsNoSignature. window must hold kMftWindowBytes.
int ReadMftRecord(DiskReader& reader, const NtfsVolume& volume, std::uint64_t sector,
                  std::span<unsigned char> window);

// Calls visit(type, attribute) for each attribute from the first-attribute
// offset while the offset is below limit (clipped to the buffer); the view of
// an attribute is clipped to the buffer too. Ends at an end marker, type 0, a
// type of 0xFDFDFDFD or above, a zero length, or when visit returns false.
template <typename Visit>
void WalkAttributes(ByteView record, std::size_t limit, Visit&& visit) {
    if (limit > record.size()) limit = record.size();
    std::size_t offset = record.U16(ntfs::kRecordFirstAttribute);
    while (offset < limit && record.Has(offset, 8)) {
        const std::uint32_t type = record.U32(offset + ntfs::kAttrType);
        const std::uint32_t length = record.U32(offset + ntfs::kAttrLength);
        if (type == ntfs::kAttrEnd || type == 0 || type >= ntfs::kAttrTypeLimit || length == 0) return;
        if (!visit(type, record.Sub(offset, length))) return;
        offset += length;
    }
}

inline bool IsResident(ByteView attribute) { return attribute.U8(ntfs::kAttrNonResident) == 0; }
inline bool IsUnnamed(ByteView attribute) { return attribute.U8(ntfs::kAttrNameLength) == 0; }

// The value of a resident attribute, clipped to the attribute.
ByteView ResidentValue(ByteView attribute);

struct FileNameInfo {
    std::uint32_t parent = 0;  // record number of the parent folder (low 32 bits)
    std::uint64_t creationTime = 0;
    std::uint64_t writeTime = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t realSize = 0;
    std::uint8_t nameSpace = 0;
    std::string name;  // UTF-8
};

// Decodes a $FILE_NAME attribute; false when it is too short to hold one.
bool DecodeFileName(ByteView attribute, FileNameInfo* info);

// What an engine does with a record's $FILE_NAME before the found record is made.
enum class NameStep {
    kMake,  // make the found record from this name (the engine has set its own fields)
    kSkip,  // look at the next $FILE_NAME
    kStop,  // no found record from this record
};

// Turns a fixed-up FILE record, read at sector, into a found record, the same
// way for every NTFS engine. step sees each $FILE_NAME until it answers kMake
// (with info null when the attribute does not decode); on kMake it has set the
// engine's own fields of *entry (label, kind, folder flag, entry id, cluster
// size, partition start) and this sets the name, times, size and location. A
// later Win32 name replaces the name; the unnamed $DATA's size replaces the
// name's. Returns whether the found record was made.
template <typename Step>
bool MakeFoundRecord(ByteView record, std::uint64_t sector, Step&& step, ScanLogRecord* entry) {
    bool made = false;
    WalkAttributes(record, record.U32(ntfs::kRecordBytesInUse), [&](std::uint32_t type, ByteView attribute) {
        if (type == ntfs::kAttrFileName) {
            FileNameInfo info;
            const bool decoded = DecodeFileName(attribute, &info);
            if (made) {
                if (decoded && info.nameSpace == ntfs::kNamespaceWin32) entry->SetName(info.name);
                return true;
            }
            const NameStep answer = step(decoded ? &info : nullptr);
            if (answer == NameStep::kStop) return false;
            if (answer == NameStep::kSkip) return true;
            made = true;
            entry->creationTime = info.creationTime;
            entry->accessTime = info.accessTime;
            entry->writeTime = info.writeTime;
            entry->size = info.realSize;
            entry->locationSector = sector;
            entry->SetName(info.name);
            return true;
        }
        if (type == ntfs::kAttrData && made && IsUnnamed(attribute)) {
            if (IsResident(attribute)) {
                entry->size = attribute.U32(ntfs::kAttrValueLength);
            } else if (attribute.U32(ntfs::kAttrLength) > ntfs::kNonResidentHeaderBytes) {
                entry->size = attribute.U64(ntfs::kAttrRealSize);
            }
        }
        return true;
    });
    return made;
}

// The parent named by a record's first $FILE_NAME (its bytes in use walked);
// false when there is none or it does not decode.
bool FirstFileNameParent(ByteView record, std::uint32_t* parent);

// Decodes the runs of the first attribute of type in the record at
// recordSector, following an attribute list when the record lacks it.
// 0 when found or a list was followed; kNtfsNotFound when neither is there;
// else the status of ReadMftRecord.
int ReadAttributeRuns(DiskReader& reader, const NtfsVolume& volume, std::uint64_t recordSector, std::uint32_t type,
                      RunList* runs);

// The bytes of the record's first $DATA when it is resident. 0 with the
// bytes; kNtfsNotResident when it is not resident, missing, or the record has
// no signature; 87 for a value of recordSize bytes or more; read errors as
// they come.
int ReadResidentData(DiskReader& reader, const NtfsVolume& volume, std::uint64_t recordSector,
                     std::vector<unsigned char>* bytes);

}  // namespace sl
