// Directory sectors into records: short and long names, the folder each
// sector belongs to, long names cut at a sector's end joined with the next.

#include "fat/FatRebuildState.h"

namespace sl {

using namespace fat;
using namespace fat_rebuild;

void CProfessionalFatRecovery::State::FillTimes(ByteView entry, ScanLogRecord* record) {
    std::uint64_t t = 0;
    record->creationTime = FatCreationTime(entry, &t) ? t : 0;
    record->accessTime = FatAccessTime(entry, &t) ? t : 0;
    record->writeTime = FatWriteTime(entry, &t) ? t : 0;
}

std::uint32_t CProfessionalFatRecovery::State::SearchHighWord(ByteView entry, int g, bool isFolder,
                                                              std::string_view extension) {
    const std::uint32_t cluster = EntryCluster(entry, g);
    if (g < 0 || entry.U8(0) != kFatDeletedMark || entry.U16(kClusterHighOffset) != 0 ||
        !geometries[static_cast<std::size_t>(g)].highWords) {
        return cluster;
    }
    const std::uint32_t sectorSize = target.reader.sectorSize;
    return FindClearedHighWord(
        target.reader, signatures, sectorSize, entry.U16(kClusterLowOffset), isFolder, extension,
        [&](std::uint32_t c, std::vector<unsigned char>& bytes, std::uint64_t* sector) {
            if (!ClusterSector(g, c, sector) || *sector >= targetEnd) return ClusterProbe::kOutside;
            std::int32_t got = 0;
            return ReadSectors(target.reader, *sector, 1, static_cast<std::int32_t>(sectorSize), bytes.data(),
                               &got) == kErrorSuccess && got == 1
                       ? ClusterProbe::kRead
                       : ClusterProbe::kUnreadable;
        });
}

std::int32_t CProfessionalFatRecovery::State::HeaderValid(const std::string& name, std::uint32_t cluster, int g) {
    const std::string extension = LowerExtension(name);
    if (extension.empty() || cluster < 2) return 1;
    std::uint64_t sector = 0;
    if (!ClusterSector(g, cluster, &sector)) return 1;
    std::vector<unsigned char> bytes(bytesPerSector);
    if (ReadSectorsAt(sector, 1, bytes.data()) != 1) return 1;
    return MatchesSignature(signatures, bytes.data(), bytes.size(), extension, target.reader, bytesPerSector,
                            sector)
               ? 1
               : 0;
}

void CProfessionalFatRecovery::State::WriteFile(ByteView entry, const std::string& name, std::uint64_t entrySector,
                                                std::uint32_t dir, int g) {
    if (!store) return;
    const Geometry& G = geometries[static_cast<std::size_t>(g)];
    const std::uint32_t cluster = SearchHighWord(entry, g, false, LowerExtension(name));
    ScanLogRecord record;
    record.rootLabel = target.rootLabel;
    record.engineKind = kEngineProfessionalFat;
    record.entryId = cluster;
    record.clusterBytes = static_cast<std::int32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(G.sectorsPerCluster) * bytesPerSector, INT32_MAX));
    FillTimes(entry, &record);
    record.size = entry.U32(kSizeOffset);
    record.dataStartSector = G.dataStart;
    record.locationSector = entrySector;
    record.partitionStartSector = G.targetStart;
    record.SetName(name);
    record.headerValid = HeaderValid(name, cluster, g);
    store->AddRecord(record);
    writtenFiles.push_back({record.recordNumber, cluster, dir});
    MarkNeeded(dir, g);
}

std::uint32_t CProfessionalFatRecovery::State::ParentFor(std::uint32_t cluster, int g, bool* known) {
    const auto seen = seenFolders.find(cluster);
    if (seen != seenFolders.end()) {
        *known = true;
        return seen->second.parent;
    }
    std::uint32_t parent = rootCluster;
    *known = ParentOfCluster(cluster, g, &parent) == kErrorSuccess;
    return parent;
}

void CProfessionalFatRecovery::State::MarkNeeded(std::uint32_t dir, int g) {
    std::uint32_t at = dir;
    for (int steps = 0; IsFolderCluster(at) && steps < kMaxFolderDepth; ++steps) {
        if (!neededFolders.emplace(at, Needed{g, false, 0}).second) return;
        const auto seen = seenFolders.find(at);
        if (seen != seenFolders.end() && seen->second.geometry >= 0) g = seen->second.geometry;
        bool known = false;
        const std::uint32_t parent = ParentFor(at, g, &known);
        if (!known || parent == at) return;
        at = parent;
    }
}

void CProfessionalFatRecovery::State::AddFolderEntry(ByteView entry, const std::string& name,
                                                     std::uint64_t entrySector, std::uint32_t dir, int g) {
    const std::uint32_t cluster = SearchHighWord(entry, g, true, {});
    if (cluster == 0 || cluster == dir) return;
    SeenFolder folder;
    folder.record.rootLabel = target.rootLabel;
    folder.record.engineKind = kEngineProfessionalFat;
    folder.record.isFolder = 1;
    folder.record.entryId = cluster;
    FillTimes(entry, &folder.record);
    folder.record.locationSector = entrySector;
    folder.record.SetName(name);
    folder.parent = dir;
    folder.geometry = g;
    seenFolders[cluster] = std::move(folder);
}

void CProfessionalFatRecovery::State::AddFileEntry(ByteView entry, const std::string& name,
                                                   std::uint64_t entrySector, const ParseJob& job, std::uint32_t dir) {
    if (job.geometry >= 0) {
        WriteFile(entry, name, entrySector, dir, job.geometry);
        return;
    }
    PendingFile pending;
    std::copy_n(entry.data(), kFatEntryBytes, pending.entry.begin());
    pending.name = name;
    pending.entrySector = entrySector;
    pending.dir = dir;
    pending.dirSector = job.dirSector;
    pendingFiles.push_back(std::move(pending));
}

std::uint32_t CProfessionalFatRecovery::State::DecideDirectory(ByteView data, int g, std::uint32_t dir) {
    if (data.U8(kAttributeOffset) == kFatAttrVolumeLabel) return rootCluster;
    if (IsFolderStartSector(data)) return EntryCluster(data, g);
    if (g < 0) return dir;
    return ClusterDirectory(g, dir);
}

std::uint32_t CProfessionalFatRecovery::State::ClusterDirectory(int g, std::uint32_t cluster) {
    const std::uint64_t key = GeometryKey(g, cluster);
    const auto known = clusterDirs.find(key);
    if (known != clusterDirs.end()) return known->second;
    std::uint32_t dir = cluster;
    const HeadInfo& own = Head(g, cluster);
    if (own.error == kErrorSuccess && own.label) {
        dir = rootCluster;
    } else if (own.error == kErrorSuccess && !own.dots) {
        std::uint64_t first = 0;
        if (ClusterSector(g, cluster, &first)) {
            const std::uint32_t length = ClusterLength(g, cluster);
            std::vector<unsigned char> bytes(static_cast<std::size_t>(length) * bytesPerSector);
            const std::uint32_t got = ReadSectorsAt(first, length, bytes.data());
            const std::optional<std::uint32_t> named =
                DirectoryNamedBySubFolder(ByteView(bytes.data(), static_cast<std::size_t>(got) * bytesPerSector), g);
            if (named) dir = *named;
        }
    }
    clusterDirs.emplace(key, dir);
    return dir;
}

std::optional<std::uint32_t> CProfessionalFatRecovery::State::DirectoryNamedBySubFolder(ByteView data, int g) {
    const std::size_t count = data.size() / kFatEntryBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
        if (entry.U8(0) == 0) break;
        const std::uint8_t attribute = entry.U8(kAttributeOffset);
        if (attribute == kFatAttrLongName || (attribute & kFatAttrFolder) == 0 || entry.U8(0) == '.') continue;
        const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
        if (!IsPlausibleDirEntry(entry, next)) continue;
        const std::uint32_t sub = EntryCluster(entry, g);
        if (sub < 2) continue;
        const HeadInfo& head = Head(g, sub);
        if (head.error != kErrorSuccess || !head.dots) continue;
        return head.dotdot != 0 ? head.dotdot : rootCluster;
    }
    return std::nullopt;
}

std::optional<CProfessionalFatRecovery::State::Tail> CProfessionalFatRecovery::State::Parse(const ParseJob& job) {
    const ByteView data(job.bytes, job.length);
    const std::size_t count = job.length / kFatEntryBytes;
    if (count == 0) return std::nullopt;
    const std::uint32_t dir = job.decideDir ? DecideDirectory(data, job.geometry, job.dir) : job.dir;
    const auto sectorOf = [&](std::size_t index) {
        return job.firstSector + (job.firstOffset + index * kFatEntryBytes) / bytesPerSector;
    };
    LongNameCollector longName;
    std::size_t longNameStart = 0;
    std::uint8_t longNameChecksum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView entry = data.Sub(i * kFatEntryBytes, kFatEntryBytes);
        if (entry.U8(0) == 0) return std::nullopt;
        const ByteView next = data.Sub((i + 1) * kFatEntryBytes, kFatEntryBytes);
        if (!IsPlausibleDirEntry(entry, next)) {
            longName.Reset();
            continue;
        }
        const std::uint8_t attribute = entry.U8(kAttributeOffset);
        if (attribute == kFatAttrLongName) {
            if (longName.Empty()) {
                longNameStart = i;
                longNameChecksum = entry.U8(kLongNameChecksumOffset);
            }
            if (!longName.Add(entry)) return std::nullopt;
            continue;
        }
        if (attribute == kFatAttrVolumeLabel) {
            longName.Reset();
            continue;
        }
        const bool isFolder = (attribute & kFatAttrFolder) != 0;
        const bool dotEntry = IsFatDotEntry(entry, !longName.Empty());
        const std::string name = FatFoundName(longName.Empty() ? std::string() : longName.Name(), entry, isFolder);
        longName.Reset();
        if (dotEntry) continue;
        if (isFolder) {
            AddFolderEntry(entry, name, sectorOf(i), dir, job.geometry);
        } else if ((attribute & kFatAttrArchive) != 0) {
            AddFileEntry(entry, name, sectorOf(i), job, dir);
        }
    }
    if (longName.Empty()) return std::nullopt;
    Tail tail;
    tail.checksum = longNameChecksum;
    tail.dir = dir;
    tail.geometry = job.geometry;
    tail.dirSector = job.dirSector;
    const std::size_t offset = job.firstOffset + longNameStart * kFatEntryBytes;
    tail.firstSector = job.firstSector + offset / bytesPerSector;
    tail.firstOffset = offset % bytesPerSector;
    tail.lastSector = job.firstSector + (job.firstOffset + job.length - 1) / bytesPerSector;
    tail.bytes.assign(job.bytes + longNameStart * kFatEntryBytes, job.bytes + job.length);
    return tail;
}

bool CProfessionalFatRecovery::State::Continues(const Tail& tail, ByteView sector) {
    const ByteView first = sector.Sub(0, kFatEntryBytes);
    if (!first.Has(0, kFatEntryBytes) || first.U8(0) == 0) return false;
    if (first.U8(kAttributeOffset) == kFatAttrLongName) return first.U8(kLongNameChecksumOffset) == tail.checksum;
    if (first.U8(0) == kFatDeletedMark) return true;
    return ShortNameChecksum(first) == tail.checksum;
}

std::vector<unsigned char> CProfessionalFatRecovery::State::Join(const Tail& tail, const unsigned char* sector,
                                                                 std::size_t length) {
    std::vector<unsigned char> joined(tail.bytes);
    joined.insert(joined.end(), sector, sector + length);
    return joined;
}

CProfessionalFatRecovery::State::ParseJob CProfessionalFatRecovery::State::JobForTail(const Tail& tail,
                                                                                      const std::vector<unsigned char>& joined) {
    ParseJob job;
    job.bytes = joined.data();
    job.length = joined.size();
    job.firstSector = tail.firstSector;
    job.firstOffset = tail.firstOffset;
    job.geometry = tail.geometry;
    job.dir = tail.dir;
    job.decideDir = false;
    job.dirSector = tail.dirSector;
    return job;
}

void CProfessionalFatRecovery::State::ParseAndJoin(ParseJob job) {
    std::vector<unsigned char> joined;
    for (;;) {
        std::optional<Tail> tail = Parse(job);
        if (!tail) return;
        const auto next = orphanSectors.find(tail->lastSector + 1);
        if (next == orphanSectors.end() || next->second.consumed ||
            !Continues(*tail, ByteView(next->second.bytes.data(), next->second.bytes.size()))) {
            const std::uint64_t key = tail->lastSector;
            lfnTails.insert_or_assign(key, std::move(*tail));
            return;
        }
        next->second.consumed = true;
        std::vector<unsigned char> bytes = Join(*tail, next->second.bytes.data(), next->second.bytes.size());
        joined.swap(bytes);
        job = JobForTail(*tail, joined);
    }
}

bool CProfessionalFatRecovery::State::JoinWaitingTail(const unsigned char* sector, std::uint64_t sectorNumber) {
    if (sectorNumber == 0) return false;
    const auto it = lfnTails.find(sectorNumber - 1);
    if (it == lfnTails.end() || !Continues(it->second, ByteView(sector, bytesPerSector))) return false;
    const Tail tail = std::move(it->second);
    lfnTails.erase(it);
    const std::vector<unsigned char> joined = Join(tail, sector, bytesPerSector);
    ParseAndJoin(JobForTail(tail, joined));
    return true;
}

CProfessionalFatRecovery::State::ParseJob CProfessionalFatRecovery::State::SectorJob(const unsigned char* sector,
                                                                                     std::uint64_t sectorNumber, int g, std::uint32_t dir) const {
    ParseJob job;
    job.bytes = sector;
    job.length = bytesPerSector;
    job.firstSector = sectorNumber;
    job.geometry = g;
    job.dir = dir;
    job.dirSector = sectorNumber;
    return job;
}

}  // namespace sl
