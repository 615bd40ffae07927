/*
 * Loads MFT file records, undoes their fix-up and takes runs, resident bytes or names out of their
 * attributes. ReadMftRecord fills and repairs a window, and WalkAttributes hands its attributes to
 * a callback that picks the wanted one. A run lookup that meets only an attribute list follows it:
 * a resident list leads back into the same lookup one level deeper, a non-resident one is read
 * through its own runs and the records it names are opened. Attribute views point into the window,
 * so that buffer must outlive them.
 */
#include "ntfs/MftRecord.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace sl {

// Must run on the raw sector: ApplyFixup overwrites bytes 510 and 511, which are compared here
// with the sequence number. The allocated size has to match exactly, while the bytes in use may be
// fewer.
bool LooksLikeFileRecordSector(ByteView sector, std::uint32_t recordBytes) {
    constexpr std::size_t kBlockEnd = ntfs::kFixupBlockBytes - 2;
    return HasFileSignature(sector) && sector.U32(ntfs::kRecordBytesInUse) <= recordBytes &&
           sector.U32(ntfs::kRecordBytesAllocated) == recordBytes && sector.Has(kBlockEnd, 2) &&
           sector.U16(ntfs::kRecordUpdateSequenceNumber) == sector.U16(kBlockEnd);
}

namespace {

// Attribute lists are at most 256 KiB; a larger one is not a list.
constexpr std::size_t kMaxListBytes = 256 * 1024;
// Lists that lead to lists: one level is what NTFS uses, a little more is slack.
constexpr int kMaxListDepth = 3;

// Joins a 32-bit low part and a 16-bit high part: low 5 and high 1 give 0x100000005. The widening
// cast comes first, since a 16-bit value promoted to int cannot be shifted by 32.
std::uint64_t ListEntryRecord(ByteView entry) {
    return entry.U32(ntfs::kListEntryRecord) |
           (static_cast<std::uint64_t>(entry.U16(ntfs::kListEntryRecord + 4)) << 32);
}

bool IsRunBearing(std::uint32_t type) { return type == ntfs::kAttrData || type == ntfs::kAttrIndexAllocation; }

// Declared ahead because it and FollowResidentList call each other.
int ReadAttributeRunsAt(DiskReader& reader, const NtfsVolume& volume, std::uint64_t recordSector,
                        std::uint32_t type, RunList* runs, int depth);

// A list kept in the record: only its first $DATA or $INDEX_ALLOCATION entry
// is followed, to the record that holds that attribute.
void FollowResidentList(DiskReader& reader, const NtfsVolume& volume, ByteView list, RunList* runs, int depth) {
    const std::size_t end = std::min<std::size_t>(list.U32(ntfs::kAttrLength), list.size());
    std::size_t pos = ntfs::kResidentListEntries;
    while (pos < end && list.Has(pos, ntfs::kListEntryMinBytes)) {
        const ByteView entry = list.Sub(pos);
        const std::uint32_t entryType = entry.U32(ntfs::kListEntryType);
        const std::uint16_t entryLength = entry.U16(ntfs::kListEntryLength);
        // A zero length would leave pos where it is and loop forever.
        if (entryLength == 0) return;
        if (IsRunBearing(entryType)) {
            // Ends chains of lists, including one that leads back to its own record. Lookups start
            // at depth 0, so lists are followed at depths 0, 1 and 2.
            if (depth >= kMaxListDepth) return;
            // The MFT's runs are read again: the volume's may not be known yet.
            NtfsVolume mft = volume;
            // DecodeRuns appends, so old runs left here would be followed by a second set. Working
            // on a copy leaves the caller's volume unchanged.
            mft.mftRuns.clear();
            (void)ReadAttributeRunsAt(reader, volume, volume.mftStart, ntfs::kAttrData, &mft.mftRuns, depth + 1);
            // The status is dropped: if this lookup fails, the caller still reports success and
            // runs may have gained nothing.
            const std::uint64_t sector = RecordToSector(mft, ListEntryRecord(entry));
            (void)ReadAttributeRunsAt(reader, volume, sector, entryType, runs, depth + 1);
            return;
        }
        pos += entryLength;
    }
}

// A list kept in clusters: every $DATA or $INDEX_ALLOCATION entry is followed
// and the runs of each extent record are appended in list order.
void FollowNonResidentList(DiskReader& reader, const NtfsVolume& volume, ByteView list, RunList* runs) {
    RunList listRuns;
    DecodeRuns(list, volume.bytesPerSector, &listRuns);
    const auto bytesPerSector = static_cast<std::size_t>(volume.bytesPerSector);
    std::vector<unsigned char> record(kMftWindowBytes);
    // Shared by all runs of the list, so a damaged length cannot demand a huge buffer: with
    // 512-byte sectors at most 512 sectors are read in total. The division below cannot be by
    // zero, as ReadMftRecord has already refused such a volume.
    std::size_t budget = kMaxListBytes;
    RunCursor cursor(volume.partitionStart, static_cast<std::uint32_t>(volume.sectorsPerCluster));
    for (const DataRun& run : listRuns) {
        const RunExtent extent = cursor.Next(run);
        // Tested only after cursor.Next, because a skipped run must still move the position for
        // the runs behind it.
        if (!extent.valid || extent.sparse || extent.size == 0) continue;
        const std::size_t sectors = std::min<std::uint64_t>(extent.size, budget / bytesPerSector);
        if (sectors == 0) return;
        budget -= sectors * bytesPerSector;
        std::vector<unsigned char> buffer(sectors * bytesPerSector);
        std::int32_t got = 0;
        if (ReadVolumeSectors(reader, volume, extent.pos, static_cast<std::int32_t>(sectors), buffer.data(),
                              &got) != kErrorSuccess) {
            // A run that cannot be read is passed over, but its share of the budget stays spent.
            continue;
        }
        const ByteView entries(buffer.data(), buffer.size());
        std::size_t pos = 0;
        while (entries.Has(pos, ntfs::kListEntryMinBytes)) {
            const ByteView entry = entries.Sub(pos);
            const std::uint32_t entryType = entry.U32(ntfs::kListEntryType);
            const std::uint16_t entryLength = entry.U16(ntfs::kListEntryLength);
            // Ends the entries of this run only; the outer loop goes on with the next run.
            if (entryType == ntfs::kAttrEnd || entryType == 0 || entryLength == 0) break;
            if (IsRunBearing(entryType)) {
                const std::uint64_t sector = RecordToSector(volume, ListEntryRecord(entry));
                if (ReadMftRecord(reader, volume, sector, record) != kErrorSuccess) break;
                WalkAttributes(ByteView(record.data(), record.size()), kMftWindowBytes,
                               [&](std::uint32_t attrType, ByteView attribute) {
                                   if (!IsRunBearing(attrType)) return true;
                                   if (!IsResident(attribute)) DecodeRuns(attribute, volume.bytesPerSector, runs);
                                   // Stops at the first attribute that can bear runs; a resident
                                   // one adds none.
                                   return false;
                               });
            }
            pos += entryLength;
        }
    }
}

int ReadAttributeRunsAt(DiskReader& reader, const NtfsVolume& volume, std::uint64_t recordSector,
                        std::uint32_t type, RunList* runs, int depth) {
    // Each level of the recursion has its own window, so list, which points into this one, stays
    // valid while other records are read.
    std::vector<unsigned char> window(kMftWindowBytes);
    const int status = ReadMftRecord(reader, volume, recordSector, window);
    if (status != kErrorSuccess) return status;
    const ByteView record(window.data(), window.size());
    bool found = false;
    ByteView list;
    bool hasList = false;
    // The list is only remembered during the walk. An attribute of the wanted type in this record
    // wins, and the list is followed only when there is none.
    WalkAttributes(record, kMftWindowBytes, [&](std::uint32_t attrType, ByteView attribute) {
        if (attrType == ntfs::kAttrAttributeList && !hasList) {
            list = attribute;
            hasList = true;
        }
        if (attrType != type) return true;
        // A resident attribute counts as found, so success with no runs added is a normal result.
        if (!IsResident(attribute)) DecodeRuns(attribute, volume.bytesPerSector, runs);
        found = true;
        return false;
    });
    if (found) return kErrorSuccess;
    if (!hasList) return kNtfsNotFound;
    if (IsResident(list)) {
        FollowResidentList(reader, volume, list, runs, depth);
    } else {
        FollowNonResidentList(reader, volume, list, runs);
    }
    return kErrorSuccess;
}

}  // namespace

// For a 1024-byte record with a count of 3, two blocks are repaired: bytes 510 and 511 from 0x32,
// bytes 1022 and 1023 from 0x34. A count of 0 must not be decremented, as it would wrap to a huge
// number of blocks.
void ApplyFixup(std::span<unsigned char> record, std::size_t recordSize) {
    recordSize = std::min(recordSize, record.size());
    const ByteView view(record.data(), recordSize);
    const std::size_t count = view.U16(ntfs::kRecordUpdateSequenceCount);
    std::size_t blocks = count > 0 ? count - 1 : 0;
    blocks = std::min(blocks, recordSize / ntfs::kFixupBlockBytes);
    // The array itself must lie inside the record.
    while (blocks > 0 && !view.Has(ntfs::kRecordUpdateSequenceArray, 2 * blocks)) --blocks;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t from = ntfs::kRecordUpdateSequenceArray + 2 * i;
        const std::size_t to = ntfs::kFixupBlockBytes * (i + 1) - 2;
        record[to] = record[from];
        record[to + 1] = record[from + 1];
    }
}

int ReadMftRecord(DiskReader& reader, const NtfsVolume& volume, std::uint64_t sector,
                  std::span<unsigned char> window) {
    if (window.size() < kMftWindowBytes || volume.bytesPerSector <= 0) return kErrorInvalidParameter;
    // 16 sectors of 512 bytes, or 2 of 4096.
    const auto sectors = static_cast<std::int32_t>(kMftWindowBytes / static_cast<std::size_t>(volume.bytesPerSector));
    std::int32_t got = 0;
    const int error = ReadVolumeSectors(reader, volume, sector, sectors, window.data(), &got);
    if (error != kErrorSuccess) return error;
    if (got != sectors) return kNtfsNotFound;
    // Checked before the fix-up, so a window that holds no record is not altered.
    if (!HasFileSignature(ByteView(window.data(), window.size()))) return kNtfsNoSignature;
    ApplyFixup(window, static_cast<std::size_t>(volume.recordSize));
    return kErrorSuccess;
}

// An attribute of 96 bytes with its value at 24 and a claimed value length of 256 yields 72 bytes.
// The offset test comes first so that length - offset cannot wrap; an offset past the end gives an
// empty view.
ByteView ResidentValue(ByteView attribute) {
    const std::size_t length = std::min<std::size_t>(attribute.U32(ntfs::kAttrLength), attribute.size());
    const std::size_t offset = attribute.U16(ntfs::kAttrValueOffset);
    if (offset > length) return {};
    const std::size_t valueLength = std::min<std::size_t>(attribute.U32(ntfs::kAttrValueLength), length - offset);
    return attribute.Sub(offset, valueLength);
}

// On false, info is left untouched. The name is cut to the whole UTF-16 units present: in a
// 96-byte attribute the text starts at 90, so at most 3 units are taken even if the length byte
// says more.
bool DecodeFileName(ByteView attribute, FileNameInfo* info) {
    if (!attribute.Has(0, ntfs::kFileNameText)) return false;
    info->parent = attribute.U32(ntfs::kFileNameParent);
    info->creationTime = attribute.U64(ntfs::kFileNameCreated);
    info->writeTime = attribute.U64(ntfs::kFileNameModified);
    info->accessTime = attribute.U64(ntfs::kFileNameAccessed);
    info->realSize = attribute.U64(ntfs::kFileNameRealSize);
    info->nameSpace = attribute.U8(ntfs::kFileNameNamespace);
    const std::size_t available = (attribute.size() - ntfs::kFileNameText) / 2;
    const std::size_t units = std::min<std::size_t>(attribute.U8(ntfs::kFileNameLength), available);
    info->name = Utf16LeBytesToUtf8(attribute.data() + ntfs::kFileNameText, units);
    return true;
}

// Runs are appended, so a caller wanting only this attribute's runs must pass an empty list.
int ReadAttributeRuns(DiskReader& reader, const NtfsVolume& volume, std::uint64_t recordSector, std::uint32_t type,
                      RunList* runs) {
    return ReadAttributeRunsAt(reader, volume, recordSector, type, runs, 0);
}

int ReadResidentData(DiskReader& reader, const NtfsVolume& volume, std::uint64_t recordSector,
                     std::vector<unsigned char>* bytes) {
    // Cleared first, so every failure leaves the output empty.
    bytes->clear();
    std::vector<unsigned char> window(kMftWindowBytes);
    const int status = ReadMftRecord(reader, volume, recordSector, window);
    if (status == kNtfsNoSignature) return kNtfsNotResident;
    if (status != kErrorSuccess) return status;
    // Stands when the walk meets no $DATA or a first one that is not resident.
    int result = kNtfsNotResident;
    WalkAttributes(ByteView(window.data(), window.size()), kMftWindowBytes,
                   [&](std::uint32_t type, ByteView attribute) {
                       if (type != ntfs::kAttrData) return true;
                       if (!IsResident(attribute)) return false;
                       const ByteView value = ResidentValue(attribute);
                       // The window can be longer than the record, so a damaged length could take
                       // in bytes behind it. A value this large cannot fit beside the record's
                       // header and is refused.
                       if (value.size() >= static_cast<std::size_t>(volume.recordSize)) {
                           result = kErrorInvalidParameter;
                           return false;
                       }
                       bytes->assign(value.data(), value.data() + value.size());
                       result = kErrorSuccess;
                       return false;
                   });
    return result;
}

bool FirstFileNameParent(ByteView record, std::uint32_t* parent) {
    bool found = false;
    // Limited to the bytes in use, so stale attributes behind them are not visited.
    WalkAttributes(record, record.U32(ntfs::kRecordBytesInUse), [&](std::uint32_t type, ByteView attribute) {
        if (type != ntfs::kAttrFileName) return true;
        FileNameInfo name;
        if (DecodeFileName(attribute, &name)) {
            found = true;
            *parent = name.parent;
        }
        // Ends at the first $FILE_NAME even if it did not decode; no later name is tried, and
        // parent then keeps its old value.
        return false;
    });
    return found;
}

}  // namespace sl
