// FAT directory entry plausibility tests.

#include "signature/FatDirectorySectors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/FatLayout.h"
#include "platform/FileTime.h"

namespace sl {
namespace {

using namespace fat;

constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kVolumeLabel = 0x08;
// The read-only, hidden, system and volume label bits together, so a test of the label bit alone
// also matches long-name entries.
constexpr std::uint8_t kLongName = 0x0F;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kReservedBits = 0xC0;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLastLongEntryFlag = 0x40;
constexpr std::uint8_t kMaxLongNameSequence = 0x12;
// A chain opening with the highest accepted sequence, 0x12 or 18, has its short entry 18 places
// further on, so the look-ahead just reaches it.
constexpr std::size_t kMaxLongNameLookAhead = 18;

// 1990-01-01 00:00:00 and 2050-01-01 00:00:00 as FILETIMEs.
constexpr std::uint64_t kEarliestPlausibleTime = 0x01B41E2A18D64000ULL;
constexpr std::uint64_t kLatestPlausibleTime = 0x01F7630BE39D8000ULL;

// A FAT date and time (with the creation time's fine field) as a local-time
// FILETIME; false when the fields are no valid calendar time. The fine field
// counts 10 ms units, 0 to 199, on top of the two-second time; a larger value
// counts as 0, as the FAT engines read it, so no value of it makes an entry
// implausible.
bool FatTimeToFileTime(std::uint16_t date, std::uint16_t time, unsigned fine, std::uint64_t* fileTime) {
    CalendarTime t;
    // The date packs 7 bits of year, 4 of month and 5 of day: 0x5A21 gives 45, 1 and 1, which is
    // 2025-01-01.
    t.year = 1980 + (date >> 9);
    t.month = (date >> 5) & 0x0F;
    t.day = date & 0x1F;
    t.hour = time >> 11;
    t.minute = (time >> 5) & 0x3F;
    const unsigned centiseconds = fine <= 199 ? fine : 0;
    // A fine value of 150 adds one second here and 500 ms below.
    t.second = 2 * (time & 0x1F) + static_cast<int>(centiseconds / 100);
    t.millisecond = static_cast<int>(centiseconds % 100 * 10);
    return CalendarToFileTime(t, fileTime);
}

// Whether a FAT date and time convert to a time from 1990 to 2050.
bool InPlausibleRange(std::uint16_t date, std::uint16_t time, unsigned hundredths) {
    std::uint64_t t = 0;
    if (!FatTimeToFileTime(date, time, hundredths, &t)) return false;
    return t >= kEarliestPlausibleTime && t <= kLatestPlausibleTime;
}

// All three stamps must pass; the access stamp has a date but no time. A zeroed date fails, as
// year 0 means 1980.
bool HasPlausibleTimes(ByteView e) {
    return InPlausibleRange(e.U16(kCreationDateOffset), e.U16(kCreationTimeOffset), e.U8(kCreationTenthsOffset)) &&
           InPlausibleRange(e.U16(kAccessDateOffset), 0, 0) &&
           InPlausibleRange(e.U16(kWriteDateOffset), e.U16(kWriteTimeOffset), 0);
}

bool IsDotEntry(ByteView e, std::string_view name) {
    return e.Has(0, kFatDirEntryBytes) && e.Matches(0, name) && (e.U8(kAttributeOffset) & kDirectory) &&
           e.U32(kSizeOffset) == 0;
}

// Short names are stored in upper case, so a lower-case letter speaks against a real entry. The
// deleted mark 0xE5 passes.
bool HasForbiddenNameByte(ByteView e) {
    for (std::size_t i = 0; i < kShortNameBytes; ++i) {
        const std::uint8_t c = e.U8(i);
        if (c < 0x20 || (c >= 'a' && c <= 'z')) return true;
        if (std::strchr("\\:*?\"<>|.", c) != nullptr && c != 0) return true;
    }
    return false;
}

// The checksum of an 8.3 name that its long-name entries carry.
std::uint8_t ShortNameChecksum(ByteView e) {
    // Rotates the sum right by one bit, then adds the next byte, modulo 256. For "A" padded with
    // spaces, 0x41 rotates to 0xA0 and the first space makes it 0xC0.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kShortNameBytes; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e.U8(i));
    return sum;
}

// Only spaces after the first space of a padded name field.
bool SpacePaddedOnly(ByteView e, std::size_t from, std::size_t count) {
    // "AB" and six spaces pass, as does an all-space field; "A B" fails.
    bool seenSpace = false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (e.U8(i) == ' ') seenSpace = true;
        else if (seenSpace) return false;
    }
    return true;
}

// A stricter test that IsDirectorySector adds to IsPlausibleDirEntry. It refuses dots, so a sector
// opening with "." and ".." is no directory sector there and is left to IsFolderStartSector. The
// creation time must convert even for deleted entries.
bool ShortEntryNameIsSound(ByteView e) {
    if (e.U8(kAttributeOffset) != kVolumeLabel) {
        std::uint64_t t = 0;
        if (!FatTimeToFileTime(e.U16(kCreationDateOffset), e.U16(kCreationTimeOffset), e.U8(kCreationTenthsOffset),
                               &t) ||
            t == 0)
            return false;
    }
    for (std::size_t i = 0; i < kShortNameBytes; ++i)
        if (e.U8(i) < 0x20 || e.U8(i) == '.') return false;
    if (!SpacePaddedOnly(e, 0, 8) || !SpacePaddedOnly(e, 8, 3)) return false;
    // Bytes above 0x7F come in double-byte pairs.
    for (std::size_t i = e.U8(0) == kDeleted ? 1 : 0; i <= 9;) {
        if (e.U8(i) > 0x7F) {
            // The loop stops at 9, so i + 1 stays within the 11 name bytes. A deleted entry starts
            // at 1 because its first byte is the mark, not a character.
            if (e.U8(i + 1) <= 0x7F) return false;
            i += 2;
        } else {
            ++i;
        }
    }
    return true;
}

// Compares bytes 1 to 14 with 17 to 30, which match when a 16-byte pattern repeats through the
// entry. The caller must pass a full entry, as no length is checked.
bool IsFillPattern(ByteView e) { return std::memcmp(e.data() + 1, e.data() + 17, 14) == 0; }

}  // namespace

bool IsFolderStartSector(ByteView entries) {
    return IsDotEntry(entries.Sub(0, kFatDirEntryBytes), ".") &&
           IsDotEntry(entries.Sub(kFatDirEntryBytes, kFatDirEntryBytes), "..");
}

bool IsFolderStartSector(const unsigned char* bytes, std::size_t length) {
    return bytes != nullptr && IsFolderStartSector(ByteView(bytes, length));
}

bool IsPlausibleDirEntry(ByteView entry, ByteView next) {
    if (!entry.Has(0, kFatDirEntryBytes)) return false;
    // Must come before the name test, which would refuse the dots.
    if (next.Has(0, kFatDirEntryBytes) && IsDotEntry(entry, ".") && IsDotEntry(next, "..")) return true;
    const std::uint8_t first = entry.U8(0);
    const std::uint8_t attribute = entry.U8(kAttributeOffset);
    const std::uint32_t size = entry.U32(kSizeOffset);
    const bool clustersSet = entry.U16(kClusterHighOffset) != 0 || entry.U16(kClusterLowOffset) != 0;

    // An empty file owns no clusters; a folder has size 0 and clusters.
    if (size == 0 && !(attribute & kDirectory) && clustersSet) return false;
    // The label bit is accepted alone, without size or clusters, or as part of 0x0F. Label plus
    // archive, 0x28, is refused.
    if (attribute == kVolumeLabel) {
        if (size != 0 || clustersSet) return false;
    } else if ((attribute & kVolumeLabel) && attribute != kLongName) {
        return false;
    }
    if (((attribute & kDirectory) && (attribute & kReadOnly)) || (attribute & kReservedBits)) return false;
    if (attribute == kLongName) {
        // The flag marks the last part of a name and is masked off: 0x43 is part 3 and passes,
        // 0x53 is part 19 and fails. Deletion overwrites this byte, so it is not tested then.
        if (first != kDeleted && (first & ~kLastLongEntryFlag) > kMaxLongNameSequence) return false;
    } else {
        // Deleted entries and folders are exempt from the 1990 to 2050 range.
        if (first != kDeleted && !(attribute & kDirectory) && !HasPlausibleTimes(entry)) return false;
        if (attribute != kVolumeLabel && HasForbiddenNameByte(entry)) return false;
    }
    if (first != kDeleted && attribute == kDirectory && size != 0) return false;
    if (attribute == kLongName && entry.U16(kClusterLowOffset) != 0) return false;
    // An entry with neither the folder nor the archive bit, such as attribute 0, is refused here.
    return attribute == kVolumeLabel || attribute == kLongName || (attribute & (kDirectory | kArchive));
}

bool IsDirectorySector(const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr) return false;
    const ByteView sector(bytes, length);
    const std::size_t count = length / kFatDirEntryBytes;
    const auto entryAt = [&](std::size_t i) { return sector.Sub(i * kFatDirEntryBytes, kFatDirEntryBytes); };
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView entry = entryAt(i);
        if (entry.U8(0) == 0) {
            // A sector that opens with the terminator shows no entry to judge, so it is not
            // claimed.
            if (i == 0) return false;
            return std::all_of(bytes + i * kFatDirEntryBytes, bytes + length, [](unsigned char b) { return b == 0; });
        }
        const ByteView next = i + 1 < count ? entryAt(i + 1) : ByteView();
        if (!IsPlausibleDirEntry(entry, next) || IsFillPattern(entry)) return false;
        const std::uint8_t attribute = entry.U8(kAttributeOffset);
        if (attribute == kLongName) {
            const std::uint8_t checksum = entry.U8(kLongNameChecksumOffset);
            // Follows the long-name chain to its short entry; each part must carry the same
            // checksum. A chain that reaches the end of the sector passes, as its short entry may
            // lie in the next one.
            for (std::size_t j = i + 1; j < count && j <= i + kMaxLongNameLookAhead; ++j) {
                const ByteView ahead = entryAt(j);
                const ByteView afterAhead = j + 1 < count ? entryAt(j + 1) : ByteView();
                if (!IsPlausibleDirEntry(ahead, afterAhead)) return false;
                if (ahead.U8(kAttributeOffset) == kLongName) {
                    if (ahead.U8(kLongNameChecksumOffset) != checksum) return false;
                    continue;
                }
                // A deleted name has lost its first byte, so its checksum can no longer be
                // compared.
                if (ahead.U8(0) != kDeleted && ShortNameChecksum(ahead) != checksum) return false;
                break;
            }
        } else if (!ShortEntryNameIsSound(entry)) {
            return false;
        }
    }
    return true;
}

}  // namespace sl
