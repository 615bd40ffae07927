/*
 * Works out which partitions a target holds and which stretches they leave free.
 * ReadPartitionTable looks for a bare volume at sector 0, then a GPT by its primary header, then
 * by its backup, and last an MBR with its logical chain; the GPT goes first because such a disk
 * carries a protective MBR too. Table entries join the list only through Add, which tests each
 * against the disk and those already taken. ReadPartitionsOrFindVolumes falls back on
 * SearchLostVolumes when no partition came out. Positions are in sectors of the table's
 * sectorSize.
 */
#include "partitions/PartitionTable.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "core/FileSystemDetection.h"
#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace sl {

namespace {

// Four entries of 16 bytes from 446 end at 510, right where the signature starts.
constexpr std::size_t kMbrEntriesOffset = 446;
constexpr std::size_t kMbrEntryBytes = 16;
constexpr std::size_t kSignatureOffset = 510;
// A chain of logical partitions longer than this is taken to loop.
constexpr int kMaxLogicalPartitions = 128;
// GPT: headers of 92 bytes or more, entries of 128 bytes or a multiple; the
// array is bounded so that a damaged count cannot ask for gigabytes.
constexpr std::uint32_t kGptMinHeaderBytes = 92;
// Together these two limits cap the entry array at 4096 * 4096 bytes, which is 16 MiB.
constexpr std::uint32_t kGptMaxEntries = 4096;
constexpr std::uint32_t kGptMaxEntryBytes = 4096;

// Types whose entry holds a chain of EBRs instead of a volume.
bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Reads one whole sector. A short read counts as a failure and is reported as kErrorReadFault, so
// *error is never kErrorSuccess when the result is false.
bool ReadSector(ByteSource& source, std::uint32_t sectorSize, std::uint64_t sector, std::vector<unsigned char>* out,
                int* error = nullptr) {
    out->assign(sectorSize, 0);
    std::size_t got = 0;
    const int e = source.ReadAt(sector * sectorSize, out->data(), sectorSize, &got);
    if (error != nullptr) *error = e != kErrorSuccess ? e : (got != sectorSize ? kErrorReadFault : kErrorSuccess);
    return e == kErrorSuccess && got == sectorSize;
}

// The signature sits at byte 510 whatever the sector size, so on 4096-byte sectors it is not at
// the sector's end.
bool HasSignature(const std::vector<unsigned char>& s) {
    return s.size() >= 512 && s[kSignatureOffset] == 0x55 && s[kSignatureOffset + 1] == 0xAA;
}

// The inner call gives zlib's starting value. The narrowing to uInt loses nothing here, as the
// largest input is the capped entry array.
std::uint32_t Crc32(const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// Bytes A2 A0 D0 EB at the front print as EBD0A0A2, while the last eight bytes print in stored
// order.
std::string GuidText(ByteView g) {
    // The first three fields are little-endian, the last two bytes in order.
    return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.U32(0), g.U16(4),
                       g.U16(6), g.U8(8), g.U8(9), g.U8(10), g.U8(11), g.U8(12), g.U8(13), g.U8(14), g.U8(15));
}

// A partition must lie inside the disk, start past sector 0 and overlap no other.
bool Fits(const PartitionTable& table, const PartitionEntry& p, std::string* why) {
    if (p.sectorCount == 0 || p.startSector == 0) {
        *why = "empty or at sector 0";
        return false;
    }
    // Subtracting from the disk's size avoids adding two values from the table, whose sum could
    // wrap. It also makes the sums in the loop below harmless, since p and every q then end within
    // the disk.
    if (p.startSector >= table.diskSectors || p.sectorCount > table.diskSectors - p.startSector) {
        *why = "reaches past the end of the disk";
        return false;
    }
    for (const PartitionEntry& q : table.partitions) {
        // Ranges are half-open: a partition at 2048 with 2048 sectors ends before 4096, so another
        // may start at 4096. Only partitions added earlier are compared, so of two that overlap
        // the first one read stays.
        if (p.startSector < q.startSector + q.sectorCount && q.startSector < p.startSector + p.sectorCount) {
            *why = fmt::format("overlaps partition {}", q.number);
            return false;
        }
    }
    return true;
}

// The number must be set before the call, because the note for a skipped partition names it.
void Add(PartitionTable* table, PartitionEntry p) {
    std::string why;
    if (Fits(*table, p, &why)) {
        table->partitions.push_back(std::move(p));
    } else {
        table->notes.push_back(fmt::format("partition {} skipped: {}", p.number, why));
    }
}

// The header at lba and its entries; false when either fails its checks.
bool ReadGptAt(ByteSource& source, PartitionTable* table, std::uint64_t lba, bool backup) {
    // Up to the point where scheme is set, nothing is written to *table, so a false result leaves
    // it unchanged and the other header can be tried on it.
    const std::uint32_t ss = table->sectorSize;
    std::vector<unsigned char> sector;
    if (!ReadSector(source, ss, lba, &sector)) return false;
    ByteView h(sector.data(), sector.size());
    if (!h.Matches(0, "EFI PART")) return false;
    const std::uint32_t headerBytes = h.U32(12);
    // The length is checked before it is used: the checksum runs over headerBytes bytes, which
    // must all lie in the one sector read.
    if (headerBytes < kGptMinHeaderBytes || headerBytes > ss) return false;
    std::vector<unsigned char> copy(sector.begin(), sector.begin() + headerBytes);
    // The header's checksum is computed with its own field, bytes 16 to 19, set to zero. That is
    // done in a copy because h still has to supply the stored value.
    StoreLe(copy, 16, 0, 4);
    if (Crc32(copy.data(), copy.size()) != h.U32(16)) return false;
    // A header records its own sector, so a primary copied to another place, or a backup no longer
    // at the disk's end, is refused even with a correct checksum.
    if (h.U64(24) != lba) return false;
    const std::uint64_t firstUsable = h.U64(40);
    const std::uint64_t lastUsable = h.U64(48);
    const std::uint64_t entriesLba = h.U64(72);
    const std::uint32_t count = h.U32(80);
    const std::uint32_t entryBytes = h.U32(84);
    if (count == 0 || count > kGptMaxEntries || entryBytes < 128 || entryBytes > kGptMaxEntryBytes ||
        entryBytes % 128 != 0 || firstUsable > lastUsable || lastUsable >= table->diskSectors) {
        return false;
    }
    const std::uint64_t arrayBytes = static_cast<std::uint64_t>(count) * entryBytes;
    // Rounded up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32 sectors
    // of 512 or 4 of 4096.
    const std::uint64_t arraySectors = (arrayBytes + ss - 1) / ss;
    if (entriesLba == 0 || entriesLba >= table->diskSectors || arraySectors > table->diskSectors - entriesLba) return false;
    std::vector<unsigned char> entries(static_cast<std::size_t>(arrayBytes));
    std::size_t got = 0;
    if (source.ReadAt(entriesLba * ss, entries.data(), entries.size(), &got) != kErrorSuccess || got != entries.size()) {
        return false;
    }
    if (Crc32(entries.data(), entries.size()) != h.U32(88)) return false;
    table->scheme = PartitionScheme::kGpt;
    table->fromBackup = backup;
    const ByteView e(entries.data(), entries.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const ByteView entry = e.Sub(static_cast<std::size_t>(i) * entryBytes, entryBytes);
        bool unused = true;
        // A type GUID of all zeros marks a free slot. Free slots are passed over but still count,
        // so a partition keeps its slot's number: with slot 2 free, slot 3 is still number 3.
        for (std::size_t b = 0; b < 16 && unused; ++b) unused = entry.U8(b) == 0;
        if (unused) continue;
        PartitionEntry p;
        p.number = static_cast<int>(i + 1);
        p.startSector = entry.U64(32);
        const std::uint64_t last = entry.U64(40);
        // The last sector is inclusive: 2048 to 4095 gives 2048 sectors. An end before the start
        // gives 0, which Add turns into a note.
        p.sectorCount = last >= p.startSector ? last - p.startSector + 1 : 0;
        p.typeGuid = GuidText(entry.Sub(0, 16));
        std::u16string units;
        // The name is up to 36 UTF-16 units from byte 56, ending at byte 128, so it fits even the
        // smallest entry allowed. A full-length name has no terminating zero.
        for (std::size_t u = 0; u < 36; ++u) {
            const char16_t c = static_cast<char16_t>(entry.U16(56 + 2 * u));
            if (c == 0) break;
            units.push_back(c);
        }
        p.name = Utf16ToUtf8(units.data(), units.size());
        Add(table, std::move(p));
    }
    return true;
}

void ReadExtended(ByteSource& source, PartitionTable* table, std::uint64_t extendedStart, std::uint64_t extendedCount) {
    const std::uint32_t ss = table->sectorSize;
    std::set<std::uint64_t> visited;
    std::uint64_t ebr = extendedStart;
    // Logical partitions are numbered from 5 even when fewer than four primaries exist.
    int number = 5;
    std::vector<unsigned char> sector;
    for (int i = 0; i < kMaxLogicalPartitions; ++i) {
        // Links may point backwards within the extended partition, so a repeated EBR is the sign
        // of a loop.
        if (!visited.insert(ebr).second) {
            table->notes.push_back("the chain of logical partitions loops");
            return;
        }
        int error = 0;
        if (!ReadSector(source, ss, ebr, &sector, &error) || !HasSignature(sector)) {
            table->notes.push_back(fmt::format("no valid EBR at sector {}", ebr));
            return;
        }
        const ByteView s(sector.data(), sector.size());
        const ByteView own = s.Sub(kMbrEntriesOffset, kMbrEntryBytes);
        const ByteView next = s.Sub(kMbrEntriesOffset + kMbrEntryBytes, kMbrEntryBytes);
        if (own.U8(4) != 0 && own.U32(12) != 0) {
            PartitionEntry p;
            // The number is used up before the checks, so a skipped partition leaves a gap instead
            // of shifting the numbers after it.
            p.number = number++;
            // The partition's start counts from its own EBR, but the link to the next EBR counts
            // from the start of the extended partition. With the extended partition at 10000, a
            // link of 5000 leads to the EBR at 15000, and a start of 63 there means sector 15063.
            p.startSector = ebr + own.U32(8);
            p.sectorCount = own.U32(12);
            p.mbrType = own.U8(4);
            p.logical = true;
            // A logical partition stays inside its extended partition.
            if (p.startSector + p.sectorCount > extendedStart + extendedCount) {
                table->notes.push_back(fmt::format("partition {} skipped: reaches past its extended partition", p.number));
            } else {
                Add(table, std::move(p));
            }
        }
        // An entry without an extended type, or with a zero link, is the normal end of the chain
        // and leaves no note.
        if (!IsExtendedType(next.U8(4)) || next.U32(8) == 0) return;
        ebr = extendedStart + next.U32(8);
        if (ebr >= extendedStart + extendedCount) {
            table->notes.push_back("the next EBR lies outside the extended partition");
            return;
        }
    }
    table->notes.push_back("more logical partitions than are read");
}

}  // namespace

const char* PartitionSchemeName(PartitionScheme scheme) {
    switch (scheme) {
        case PartitionScheme::kMbr: return "MBR";
        case PartitionScheme::kGpt: return "GPT";
        case PartitionScheme::kNone: return "none";
    }
    // Reached only for a value outside the enumerators; the switch has no default.
    return "none";
}

int ReadPartitionTable(ByteSource& source, std::uint32_t sectorSize, PartitionTable* table) {
    *table = PartitionTable{};
    table->sectorSize = sectorSize;
    // sectorSize must not be 0. A partial sector at the target's end is not counted.
    table->diskSectors = source.Size() / sectorSize;
    std::vector<unsigned char> mbr;
    int error = 0;
    if (!ReadSector(source, sectorSize, 0, &mbr, &error)) return error;
    // A volume without a table starts with its own boot sector.
    std::vector<unsigned char> start(kDetectionBytes, 0);
    // The read's result is ignored because a target may be shorter than kDetectionBytes; the view
    // below covers only the bytes that arrived.
    std::size_t got = 0;
    (void)source.ReadAt(0, start.data(), start.size(), &got);
    // This has to come before the MBR test: a volume's boot sector can carry the same 0x55 0xAA
    // signature, and its boot code would then be read as partition entries.
    if (ClassifyFileSystem(ByteView(start.data(), got)) != FileSystemClass::kOther) return kErrorSuccess;
    const ByteView m(mbr.data(), mbr.size());
    const bool signature = HasSignature(mbr);

    bool protective = false;
    // Type 0xEE marks an MBR that only shields a GPT. The flag is used after both headers fail, to
    // keep that entry from being listed as an ordinary partition.
    for (int i = 0; i < 4; ++i) protective = protective || m.U8(kMbrEntriesOffset + i * kMbrEntryBytes + 4) == 0xEE;
    // GPT: the primary header, else the backup in the disk's last sector. A
    // disk with a damaged protective MBR is still tried.
    if (table->diskSectors > 2) {
        if (ReadGptAt(source, table, 1, false)) return kErrorSuccess;
        // Only chooses the wording of the note: a header that is present but failed its checks, or
        // none at all.
        const bool primaryThere = [&] {
            std::vector<unsigned char> h;
            return ReadSector(source, sectorSize, 1, &h) && ByteView(h.data(), h.size()).Matches(0, "EFI PART");
        }();
        if (ReadGptAt(source, table, table->diskSectors - 1, true)) {
            table->notes.insert(table->notes.begin(), primaryThere ? "the primary GPT header is damaged; read from the backup"
                                                                   : "no primary GPT header; read from the backup");
            return kErrorSuccess;
        }
        *table = PartitionTable{};
        table->sectorSize = sectorSize;
        table->diskSectors = source.Size() / sectorSize;
        if (protective) {
            table->notes.push_back("a protective MBR without a valid GPT");
            return kErrorSuccess;
        }
    }
    if (!signature) return kErrorSuccess;

    // MBR: boot flags 0x00 or 0x80 only; otherwise these are not entries.
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t flag = m.U8(kMbrEntriesOffset + i * kMbrEntryBytes);
        if (flag != 0x00 && flag != 0x80) return kErrorSuccess;
    }
    // Work goes on in a copy, so an MBR without a usable entry leaves *table with scheme kNone.
    PartitionTable found = *table;
    found.scheme = PartitionScheme::kMbr;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extended;
    for (int i = 0; i < 4; ++i) {
        const ByteView e = m.Sub(kMbrEntriesOffset + i * kMbrEntryBytes, kMbrEntryBytes);
        if (e.U8(4) == 0 || e.U32(12) == 0) continue;
        if (IsExtendedType(e.U8(4))) {
            const std::uint64_t s = e.U32(8), n = e.U32(12);
            if (s == 0 || s >= found.diskSectors || n > found.diskSectors - s) {
                found.notes.push_back(fmt::format("extended partition {} skipped: reaches past the end of the disk", i + 1));
            } else {
                // Extended partitions are set aside until all primaries are in, so that logical
                // partitions are tested for overlap against every primary.
                extended.emplace_back(s, n);
            }
            continue;
        }
        PartitionEntry p;
        p.number = i + 1;
        p.startSector = e.U32(8);
        p.sectorCount = e.U32(12);
        p.mbrType = e.U8(4);
        Add(&found, std::move(p));
    }
    // One extended partition is read; the primaries must not lie inside it.
    if (!extended.empty()) ReadExtended(source, &found, extended.front().first, extended.front().second);
    if (found.partitions.empty()) return kErrorSuccess;
    // Primaries may stand in the table in any order and logical ones were appended after them.
    // Numbers stay with their entries.
    std::sort(found.partitions.begin(), found.partitions.end(),
              [](const PartitionEntry& a, const PartitionEntry& b) { return a.startSector < b.startSector; });
    *table = std::move(found);
    return kErrorSuccess;
}

int ReadPartitionsOrFindVolumes(ByteSource& source, std::uint32_t sectorSize, PartitionTable* table) {
    const int error = ReadPartitionTable(source, sectorSize, table);
    // SearchLostVolumes counts in 512-byte sectors, so its results fit only a table with that
    // sector size.
    if (error != kErrorSuccess || !table->partitions.empty() || sectorSize != 512) return error;
    // A volume at sector 0 is the whole target, not a lost partition.
    std::vector<unsigned char> start(kDetectionBytes, 0);
    std::size_t got = 0;
    (void)source.ReadAt(0, start.data(), start.size(), &got);
    // ReadPartitionTable gives the same empty success for a bare volume as for a missing table, so
    // the two are told apart here.
    if (ClassifyFileSystem(ByteView(start.data(), got)) != FileSystemClass::kOther) return kErrorSuccess;
    int number = 1;
    for (const FoundVolume& v : SearchLostVolumes(source)) {
        PartitionEntry p;
        p.number = number++;
        p.startSector = v.startSector;
        p.sectorCount = v.sectorCount;
        p.foundByBootSector = true;
        // Added without the Fits test: the search already keeps volumes inside the disk and apart,
        // and Fits would refuse one starting at sector 0, which a backup boot sector can reveal.
        table->partitions.push_back(std::move(p));
    }
    if (!table->partitions.empty()) {
        // A GPT with no usable entry keeps its scheme and gets the second wording; an MBR with
        // none arrives here as kNone.
        table->notes.push_back(table->scheme == PartitionScheme::kNone
                                   ? "no partition table: the volumes were found by their boot sectors"
                                   : "the table lists no usable partition: the volumes were found by their boot sectors");
    }
    return kErrorSuccess;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> UnpartitionedAreas(const PartitionTable& table,
                                                                        std::uint64_t minSectors) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
    // The end of what is covered so far, starting from sector 0, so the sectors of the table
    // itself belong to the first gap. On a disk of 10000 sectors with one partition at 2048 of
    // 4000 sectors, a minimum of 1 gives (0, 2048) and (6048, 3952).
    std::uint64_t at = 0;
    std::vector<PartitionEntry> sorted = table.partitions;
    std::sort(sorted.begin(), sorted.end(),
              [](const PartitionEntry& a, const PartitionEntry& b) { return a.startSector < b.startSector; });
    for (const PartitionEntry& p : sorted) {
        if (p.startSector > at && p.startSector - at >= minSectors) areas.emplace_back(at, p.startSector - at);
        // The maximum keeps the position from moving back when a partition ends inside an earlier
        // one.
        at = std::max(at, p.startSector + p.sectorCount);
    }
    if (table.diskSectors > at && table.diskSectors - at >= minSectors) areas.emplace_back(at, table.diskSectors - at);
    return areas;
}

}  // namespace sl
