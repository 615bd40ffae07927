/*
 * Turns raw FAT directory bytes into found entries, gathering long-name pieces until the short
 * entry that owns them. ParseFatDirectory walks one run of consecutive sectors, and a run that
 * ends inside a long name yields a tail with a copy of those pieces. FatLongNameJoiner pairs tails
 * with the sector after them through two maps keyed by sector number: JoinNext looks for an orphan
 * sector met earlier, JoinWaiting for a tail met earlier. The joined bytes are meant for another
 * parse under the tail's place.
 */
#include "fat/FatDirectoryParser.h"

#include "core/FatLayout.h"
#include "fat/FatNames.h"

namespace sl {

using namespace fat;

namespace {

// Rotates the sum right by one bit before adding each name byte, modulo 256: a sum of 0x03 and a
// byte of 0x41 give 0x80 + 0x01 + 0x41 = 0xC2.
std::uint8_t ShortNameChecksum(ByteView entry) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kShortNameBytes; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry.U8(i));
    return sum;
}

}  // namespace

FatParsedDirectory ParseFatDirectory(const FatDirectoryBytes& bytes, std::uint32_t sectorSize) {
    FatParsedDirectory parsed;
    const ByteView data = bytes.bytes;
    const std::size_t count = data.size() / kFatEntryBytes;
    parsed.entries.reserve(count);
    // Counts from the start of firstSector, not from bytes[0]: with firstOffset 480 and 512-byte
    // sectors, entry 1 gives (480 + 32) / 512 = 1, the next sector.
    const auto sectorOf = [&](std::size_t index) {
        return bytes.firstSector + (bytes.firstOffset + index * kFatEntryBytes) / sectorSize;
    };
    LongNameCollector longName;
    std::size_t longNameStart = 0;
    std::uint8_t longNameChecksum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
        // Ends the directory without a tail, so a long name still being gathered here is dropped.
        if (entry.U8(0) == 0) return parsed;
        const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
        if (!IsPlausibleDirEntry(entry, next)) {
            longName.Reset();
            continue;
        }
        const std::uint8_t attribute = entry.U8(kAttributeOffset);
        if (attribute == kFatAttrLongName) {
            // The first piece fixes where a tail would start and which checksum its continuation
            // must carry.
            if (longName.Empty()) {
                longNameStart = i;
                longNameChecksum = entry.U8(kLongNameChecksumOffset);
            }
            if (!longName.Add(entry)) return parsed;
            continue;
        }
        if (attribute == kFatAttrVolumeLabel) {
            longName.Reset();
            continue;
        }
        const bool isFolder = (attribute & kFatAttrFolder) != 0;
        // The dot test and the name both depend on the gathered pieces, so they come before the
        // reset; the reset comes before the skip, so that a skipped entry's long name cannot pass
        // to the next one.
        const bool dotEntry = IsFatDotEntry(entry, !longName.Empty());
        std::string name = FatFoundName(longName.Empty() ? std::string() : longName.Name(), entry, isFolder);
        longName.Reset();
        if (dotEntry || (!isFolder && (attribute & kFatAttrArchive) == 0)) continue;
        // The stored entry is a view into the caller's bytes, which must outlive the result.
        parsed.entries.push_back({entry, std::move(name), sectorOf(i), isFolder});
    }
    // Pieces are left only when the data ran out right after them, since a short, label or
    // implausible entry resets the collector.
    if (longName.Empty()) return parsed;
    FatLongNameTail& tail = parsed.tail.emplace();
    tail.checksum = longNameChecksum;
    const std::size_t offset = bytes.firstOffset + longNameStart * kFatEntryBytes;
    tail.firstSector = bytes.firstSector + offset / sectorSize;
    tail.firstOffset = offset % sectorSize;
    // The -1 keeps data ending on a sector boundary in its last sector: firstSector 100, offset
    // 448 and 576 bytes give 100 + 1023 / 512 = 101, not 102.
    tail.lastSector = bytes.firstSector + (bytes.firstOffset + data.size() - 1) / sectorSize;
    tail.bytes.assign(data.data() + longNameStart * kFatEntryBytes, data.data() + data.size());
    return parsed;
}

// The long-name test comes before the deleted mark, so a deleted long-name piece must still match
// the checksum. A deleted short entry has lost its first name byte, so its checksum cannot be
// recomputed and it is accepted as it is.
bool FatLongNameJoiner::Continues(const FatLongNameTail& tail, ByteView sector) {
    const ByteView first = sector.Sub(0, kFatEntryBytes);
    if (!first.Has(0, kFatEntryBytes) || first.U8(0) == 0) return false;
    if (first.U8(kAttributeOffset) == kFatAttrLongName) return first.U8(kLongNameChecksumOffset) == tail.checksum;
    if (first.U8(0) == kFatDeletedMark) return true;
    return ShortNameChecksum(first) == tail.checksum;
}

void FatLongNameJoiner::Clear() {
    tails_.clear();
    orphans_.clear();
}

// Load reads the fields back in this same order, so a change to one needs the same change in the
// other.
void FatLongNameJoiner::Save(SweepStateWriter& out) const {
    out.U64(tails_.size());
    for (const auto& [key, waiting] : tails_) {
        out.U64(key);
        out.U8(waiting.tail.checksum);
        out.U64(waiting.tail.firstSector);
        out.U64(waiting.tail.firstOffset);
        out.U64(waiting.tail.lastSector);
        out.Bytes(ByteView(waiting.tail.bytes.data(), waiting.tail.bytes.size()));
        out.I32(waiting.place.geometry);
        out.U32(waiting.place.dir);
        out.U64(waiting.place.dirSector);
    }
    out.U64(orphans_.size());
    for (const auto& [sectorNumber, orphan] : orphans_) {
        out.U64(sectorNumber);
        out.U8(orphan.consumed ? 1 : 0);
        out.Bytes(ByteView(orphan.bytes.data(), orphan.bytes.size()));
    }
}

bool FatLongNameJoiner::Load(SweepStateReader& in) {
    Clear();
    const std::size_t tails = in.Count(61);
    for (std::size_t i = 0; i < tails && in.Ok(); ++i) {
        const std::uint64_t key = in.U64();
        Waiting waiting;
        waiting.tail.checksum = in.U8();
        waiting.tail.firstSector = in.U64();
        waiting.tail.firstOffset = static_cast<std::size_t>(in.U64());
        waiting.tail.lastSector = in.U64();
        waiting.tail.bytes = in.Bytes();
        waiting.place.geometry = in.I32();
        waiting.place.dir = in.U32();
        waiting.place.dirSector = in.U64();
        tails_.insert_or_assign(key, std::move(waiting));
    }
    const std::size_t orphans = in.Count(17);
    for (std::size_t i = 0; i < orphans && in.Ok(); ++i) {
        const std::uint64_t sectorNumber = in.U64();
        Orphan& orphan = orphans_[sectorNumber];
        orphan.consumed = in.U8() != 0;
        orphan.bytes = in.Bytes();
    }
    // A failed read leaves the joiner empty rather than half filled.
    if (!in.Ok()) Clear();
    return in.Ok();
}

// Keeping a sector again replaces its bytes and makes it available once more. It must not be done
// for the sector a TakeOrphans visit is reading, whose view points into these bytes.
void FatLongNameJoiner::KeepOrphan(std::uint64_t sectorNumber, ByteView sector) {
    Orphan& orphan = orphans_[sectorNumber];
    orphan.consumed = false;
    orphan.bytes.assign(sector.data(), sector.data() + sector.size());
}

// Keeps the tail's start and place, so sector numbers computed from the joined bytes remain right
// across the seam.
FatLongNameJoiner::Joined FatLongNameJoiner::Join(const Waiting& waiting, ByteView sector) {
    Joined joined;
    joined.bytes.reserve(waiting.tail.bytes.size() + sector.size());
    joined.bytes.assign(waiting.tail.bytes.begin(), waiting.tail.bytes.end());
    joined.bytes.insert(joined.bytes.end(), sector.data(), sector.data() + sector.size());
    joined.firstSector = waiting.tail.firstSector;
    joined.firstOffset = waiting.tail.firstOffset;
    joined.place = waiting.place;
    return joined;
}

std::optional<FatLongNameJoiner::Joined> FatLongNameJoiner::JoinWaiting(ByteView sector, std::uint64_t sectorNumber) {
    // Sector 0 has no predecessor, and subtracting one would wrap around.
    if (sectorNumber == 0) return std::nullopt;
    const auto it = tails_.find(sectorNumber - 1);
    if (it == tails_.end() || !Continues(it->second.tail, sector)) return std::nullopt;
    // The bytes are copied out before the erase destroys the waiting tail; a tail that is not
    // continued stays in the map.
    Joined joined = Join(it->second, sector);
    tails_.erase(it);
    return joined;
}

std::optional<FatLongNameJoiner::Joined> FatLongNameJoiner::JoinNext(FatLongNameTail tail,
                                                                     const FatDirectoryPlace& place) {
    // The lookup reads lastSector before the tail is moved away below.
    const auto next = orphans_.find(tail.lastSector + 1);
    Waiting waiting{std::move(tail), place};
    if (next == orphans_.end() || next->second.consumed ||
        !Continues(waiting.tail, ByteView(next->second.bytes.data(), next->second.bytes.size()))) {
        const std::uint64_t key = waiting.tail.lastSector;
        tails_.insert_or_assign(key, std::move(waiting));
        return std::nullopt;
    }
    // The orphan is marked rather than erased because TakeOrphans may be iterating over the map;
    // the mark makes it skip this sector.
    next->second.consumed = true;
    return Join(waiting, ByteView(next->second.bytes.data(), next->second.bytes.size()));
}

}  // namespace sl
