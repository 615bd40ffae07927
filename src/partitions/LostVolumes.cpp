#include "partitions/LostVolumes.h"

#include <algorithm>
#include <set>

#include "core/FatLayout.h"
#include "platform/Errors.h"

namespace sl {

namespace {

constexpr std::uint64_t kSector = 512;
// The backup boot region of exFAT starts 12 sectors in.
constexpr std::uint64_t kExfatBackupOffset = 12;

bool ReadAt(ByteSource& source, std::uint64_t sector, std::vector<unsigned char>* out) {
    out->assign(kSector, 0);
    std::size_t got = 0;
    return source.ReadAt(sector * kSector, out->data(), out->size(), &got) == kErrorSuccess && got == kSector;
}

// The FAT (or exFAT's FAT) begins with the media byte and 0xFF fill.
bool FatBeginsAt(ByteSource& source, std::uint64_t sector, std::uint8_t media) {
    std::vector<unsigned char> s;
    return ReadAt(source, sector, &s) && s[0] == media && s[1] == 0xFF && s[2] == 0xFF;
}

}  // namespace

void LostVolumeFinder::Offer(std::uint64_t sector, ByteView bytes) {
    const ByteView s = bytes.Sub(0, kSector);
    if (!s.Has(0, kSector) || s.U8(510) != 0x55 || s.U8(511) != 0xAA) return;
    auto add = [&](std::uint64_t start, std::uint64_t count, FileSystemClass fsClass, bool backup) {
        if (count == 0 || start >= diskSectors_ || count > diskSectors_ - start) return;
        candidates_.push_back({start, count, fsClass, backup});
    };
    if (IsNtfsBootSector(s)) {
        // The volume's length leaves out its last sector, which holds the backup.
        const std::uint64_t perSector = s.U16(fat::kBytesPerSectorOffset) / kSector;
        const std::uint64_t total = s.U64(0x28) * std::max<std::uint64_t>(perSector, 1);
        add(sector, total + perSector, FileSystemClass::kNtfs, false);
        if (sector >= total) add(sector - total, total + perSector, FileSystemClass::kNtfs, true);
    } else if (IsFatBootSector(s)) {
        const std::uint64_t perSector = s.U16(fat::kBytesPerSectorOffset) / kSector;
        const std::uint64_t total =
            (s.U32(fat::kTotalSectors32Offset) != 0 ? s.U32(fat::kTotalSectors32Offset) : s.U16(fat::kTotalSectors16Offset)) *
            perSector;
        add(sector, total, FileSystemClass::kFat, false);
        // FAT32 keeps a copy of its boot sector a few sectors in (usually 6).
        const std::uint64_t backupAt = s.U16(0x32) * perSector;
        if (s.Matches(fat::kFat32TypeOffset, "FAT32   ") && backupAt != 0 && sector >= backupAt) {
            add(sector - backupAt, total, FileSystemClass::kFat, true);
        }
    } else if (IsExfatBootSector(s)) {
        const std::uint64_t perSector = (1ULL << s.U8(108)) / kSector;
        const std::uint64_t total = s.U64(72) * perSector;
        add(sector, total, FileSystemClass::kExfat, false);
        if (sector >= kExfatBackupOffset * perSector) {
            add(sector - kExfatBackupOffset * perSector, total, FileSystemClass::kExfat, true);
        }
    }
}

std::vector<FoundVolume> LostVolumeFinder::Finish(ByteSource& source) const {
    // A primary and its backup name the same volume: one check each.
    std::vector<Candidate> unique = candidates_;
    std::sort(unique.begin(), unique.end(), [](const Candidate& a, const Candidate& b) {
        return a.start != b.start ? a.start < b.start : a.backup < b.backup;
    });
    std::vector<FoundVolume> found;
    std::set<std::pair<std::uint64_t, int>> seen;
    for (const Candidate& c : unique) {
        if (!seen.insert({c.start, static_cast<int>(c.fsClass)}).second) continue;
        if (!found.empty() && c.start < found.back().startSector + found.back().sectorCount) continue;
        // Where the volume's boot sector says its FAT or MFT lies, it must be.
        std::vector<unsigned char> boot;
        bool holds = false;
        if (c.fsClass == FileSystemClass::kExfat) {
            // The backup region is a copy: the primary's fields are the backup's.
            if (!ReadAt(source, c.backup ? c.start + kExfatBackupOffset : c.start, &boot)) continue;
            const ByteView b(boot.data(), boot.size());
            holds = FatBeginsAt(source, c.start + static_cast<std::uint64_t>(b.U32(80)) * ((1ULL << b.U8(108)) / kSector),
                                0xF8);
        } else if (c.fsClass == FileSystemClass::kFat) {
            std::uint64_t at = c.start;
            if (c.backup) {
                // Find the copy: the first sector from the start that passes the FAT test.
                for (std::uint64_t i = 0; i < 32 && !holds; ++i) {
                    if (ReadAt(source, c.start + i, &boot) && IsFatBootSector(ByteView(boot.data(), boot.size()))) {
                        at = c.start + i;
                        holds = true;
                    }
                }
                if (!holds) continue;
            }
            if (!ReadAt(source, at, &boot)) continue;
            const ByteView b(boot.data(), boot.size());
            const std::uint64_t perSector = b.U16(fat::kBytesPerSectorOffset) / kSector;
            holds = FatBeginsAt(source, c.start + b.U16(fat::kReservedSectorsOffset) * perSector, b.U8(0x15));
        } else if (c.fsClass == FileSystemClass::kNtfs) {
            if (!ReadAt(source, c.backup ? c.start + c.count - 1 : c.start, &boot)) continue;
            const ByteView b(boot.data(), boot.size());
            if (!IsNtfsBootSector(b)) continue;
            const std::uint64_t perSector = b.U16(fat::kBytesPerSectorOffset) / kSector;
            const std::uint64_t mft = c.start + b.U64(0x30) * b.U8(fat::kSectorsPerClusterOffset) * perSector;
            std::vector<unsigned char> record;
            holds = ReadAt(source, mft, &record) && ByteView(record.data(), record.size()).Matches(0, "FILE");
        }
        if (holds) found.push_back({c.start, c.count, c.fsClass, c.backup});
    }
    return found;
}

std::vector<FoundVolume> SearchLostVolumes(ByteSource& source, std::uint64_t maxReads) {
    const std::uint64_t disk = source.Size() / kSector;
    LostVolumeFinder finder(disk);
    std::set<std::uint64_t> places;
    for (std::uint64_t s = 63; s < 2048 && s < disk; s += 63) places.insert(s);
    for (std::uint64_t s = 2048; s < disk && places.size() < maxReads; s += 2048) places.insert(s);
    for (std::uint64_t s = 16065; s < disk && places.size() < maxReads * 2; s += 16065) places.insert(s);
    std::vector<unsigned char> sector;
    std::uint64_t reads = 0;
    for (const std::uint64_t s : places) {
        if (++reads > maxReads * 2) break;
        if (ReadAt(source, s, &sector)) finder.Offer(s, ByteView(sector.data(), sector.size()));
        // FAT32's and exFAT's backups lie a few sectors past an aligned start,
        // NTFS's in the last sector of its volume, often just before one.
        for (const std::uint64_t at : {s + 6, s + 12, s - 1}) {
            if (at < disk && ReadAt(source, at, &sector)) finder.Offer(at, ByteView(sector.data(), sector.size()));
        }
    }
    return finder.Finish(source);
}

}  // namespace sl
