/*
 * Converts scan log records between their in-memory form and the fixed 346-byte layout stored on
 * file. EncodeRecord and DecodeRecord share one table of offsets, so a field written by one is
 * found by the other at the same place. The name is a fixed field padded with NUL bytes, and its
 * accessors keep text handling within that field. No state is kept between calls.
 */
#include "scanlog/ScanLogRecord.h"

#include <cstring>

#include "platform/ByteView.h"
#include "platform/Text.h"

namespace sl {

// The view points into this record, so it must not outlive the record or a change of its name.
// Without a NUL, the whole field is returned.
std::string_view ScanLogRecord::Name() const {
    const void* nul = std::memchr(name.data(), '\0', name.size());
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - name.data())
                                   : name.size();
    return std::string_view(name.data(), length);
}

void ScanLogRecord::SetName(std::string_view text) {
    // Text is cut at its first NUL and then to at most 259 bytes, which leaves room for the
    // terminator. The cut is a separate string, so text may be a view of this record's own name,
    // which the next step erases.
    const std::string cut = CutUtf8(text.substr(0, text.find('\0')), kNameBytes - 1);
    // Clearing the whole field keeps the tail of a longer earlier name from being written out by
    // EncodeRecord.
    name.fill('\0');
    std::memcpy(name.data(), cut.data(), cut.size());
}

}  // namespace sl

namespace sl {

namespace {

// Byte offsets of the record's fields.
constexpr std::size_t kRootLabelOffset = 0;
// Fields follow each other without padding, so this four-byte value starts at 2. The struct
// therefore can't simply be copied to the file as a block.
constexpr std::size_t kEngineKindOffset = 2;
constexpr std::size_t kIsFolderOffset = 6;
constexpr std::size_t kFolderDeletedOffset = 10;
constexpr std::size_t kHeaderValidOffset = 14;
constexpr std::size_t kRecordNumberOffset = 18;
constexpr std::size_t kEntryIdOffset = 22;
constexpr std::size_t kClusterBytesOffset = 26;
constexpr std::size_t kCreationTimeOffset = 30;
constexpr std::size_t kAccessTimeOffset = 38;
constexpr std::size_t kWriteTimeOffset = 46;
constexpr std::size_t kSizeOffset = 54;
constexpr std::size_t kDataStartSectorOffset = 62;
constexpr std::size_t kLocationSectorOffset = 70;
constexpr std::size_t kPartitionStartSectorOffset = 78;
constexpr std::size_t kNameOffset = 86;
// Ties the table to the record size: 86 + 260 = 346. It checks only the end of the layout, so an
// overlap between earlier fields would go unnoticed.
static_assert(kNameOffset + kNameBytes == kScanLogRecordBytes);

// Signed fields travel as their bit patterns: -1 is stored as 0xFFFFFFFF, and Signed turns it back
// into -1.
std::uint32_t Bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t Signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

}  // namespace

// The caller must supply 346 writable bytes. The fields cover every one of them, so the buffer
// needs no clearing beforehand.
void EncodeRecord(const ScanLogRecord& record, unsigned char* out346) {
    const std::span<unsigned char> out(out346, kScanLogRecordBytes);
    StoreLe(out, kRootLabelOffset, record.rootLabel, 2);
    StoreLe(out, kEngineKindOffset, Bits(record.engineKind), 4);
    StoreLe(out, kIsFolderOffset, Bits(record.isFolder), 4);
    StoreLe(out, kFolderDeletedOffset, Bits(record.folderDeleted), 4);
    StoreLe(out, kHeaderValidOffset, Bits(record.headerValid), 4);
    StoreLe(out, kRecordNumberOffset, record.recordNumber, 4);
    StoreLe(out, kEntryIdOffset, record.entryId, 4);
    StoreLe(out, kClusterBytesOffset, Bits(record.clusterBytes), 4);
    StoreLe(out, kCreationTimeOffset, record.creationTime, 8);
    StoreLe(out, kAccessTimeOffset, record.accessTime, 8);
    StoreLe(out, kWriteTimeOffset, record.writeTime, 8);
    StoreLe(out, kSizeOffset, record.size, 8);
    StoreLe(out, kDataStartSectorOffset, record.dataStartSector, 8);
    StoreLe(out, kLocationSectorOffset, record.locationSector, 8);
    StoreLe(out, kPartitionStartSectorOffset, record.partitionStartSector, 8);
    std::memcpy(out346 + kNameOffset, record.name.data(), kNameBytes);
}

// Reads exactly 346 bytes and doesn't check field values, so a damaged file yields whatever
// numbers it holds.
ScanLogRecord DecodeRecord(const unsigned char* in346) {
    const ByteView in(in346, kScanLogRecordBytes);
    ScanLogRecord record;
    record.rootLabel = in.U16(kRootLabelOffset);
    record.engineKind = Signed(in.U32(kEngineKindOffset));
    record.isFolder = Signed(in.U32(kIsFolderOffset));
    record.folderDeleted = Signed(in.U32(kFolderDeletedOffset));
    record.headerValid = Signed(in.U32(kHeaderValidOffset));
    record.recordNumber = in.U32(kRecordNumberOffset);
    record.entryId = in.U32(kEntryIdOffset);
    record.clusterBytes = Signed(in.U32(kClusterBytesOffset));
    record.creationTime = in.U64(kCreationTimeOffset);
    record.accessTime = in.U64(kAccessTimeOffset);
    record.writeTime = in.U64(kWriteTimeOffset);
    record.size = in.U64(kSizeOffset);
    record.dataStartSector = in.U64(kDataStartSectorOffset);
    record.locationSector = in.U64(kLocationSectorOffset);
    record.partitionStartSector = in.U64(kPartitionStartSectorOffset);
    std::memcpy(record.name.data(), in346 + kNameOffset, kNameBytes);
    // The name always ends inside its field, whatever the file held.
    record.name[kNameBytes - 1] = '\0';
    return record;
}

}  // namespace sl
