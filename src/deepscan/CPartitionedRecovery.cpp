/*
 * Runs the recovery of a whole disk, or of an image of one, as a set of engines, one per partition
 * or found volume, behind the single engine interface. OpenOn must come first: it reads the
 * partition table and fills the member list on which the other calls work. Scan runs the members
 * one after another and folds their progress into one bar. Listings show one folder per partition
 * at the root; records leaving a member are tagged with its start sector and place, and calls that
 * take a record use the tag to find the member, then strip it. The free-space map is built on its
 * own from the table and the members' maps, and must exist before its extents are asked for.
 */
#include "deepscan/CPartitionedRecovery.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/DiskReader.h"
#include "deepscan/EngineFactory.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "scanlog/FoundRecords.h"
#include "platform/Text.h"

namespace sl {

CPartitionedRecovery::CPartitionedRecovery(std::shared_ptr<ScanSession> session, int scanKind)
    : session_(std::move(session)), scanKind_(scanKind) {}

CPartitionedRecovery::~CPartitionedRecovery() = default;

// Used both for the folder shown in listings and for the first part of a full path, so the two
// agree. A volume found by its boot sector with number 2 becomes "Found volume 2 (...)", a table
// entry "Partition 2 (...)".
std::string CPartitionedRecovery::PartitionFolderName(const PartitionEntry& entry, FileSystemClass fsClass) {
    return fmt::format("{} {} ({})", entry.foundByBootSector ? "Found volume" : "Partition", entry.number,
                       FileSystemClassName(fsClass));
}

int CPartitionedRecovery::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    // Members are built once; opening again would append every partition a second time.
    if (opened_) return kErrorSuccess;
    opened_ = true;
    rootLabel_ = place.rootLabel;
    if (!shared.handle) return kErrorInvalidHandle;
    // ClassifyReader needs a reader it may change, and shared is const, so a copy is used from
    // here on.
    DiskReader reader = shared;
    const int tableError = ReadPartitionsOrFindVolumes(*reader.handle, reader.sectorSize, &table_);
    if (tableError != kErrorSuccess) return tableError;
    for (const PartitionEntry& entry : table_.partitions) {
        Member member;
        member.entry = entry;
        (void)ClassifyReader(reader, entry.startSector, &member.fsClass);
        // Each partition is read through the disk's reader, as one partition
        // of the disk or of its image.
        const TargetPlace inside{false, place.isImage ? place.imagePath : std::string(), place.isImage ? -1 : place.diskNumber,
                                 entry.startSector, entry.sectorCount, place.rootLabel};
        // The engine may be null, and the member is still added: its index is its identity in
        // folder records and tags, and its sectors still count in the free-space map.
        member.engine = CreateEngineOn(reader, inside, scanKind_, session_);
        members_.push_back(std::move(member));
    }
    return kErrorSuccess;
}

// The members report to this object instead of the caller, so it must stay at its address while
// they can call back. Scan hands the callbacks out again, which also covers a call made here
// before OpenOn has filled the list.
int CPartitionedRecovery::SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress,
                                               void* userData, int progressScale) {
    progress_.Set(scanProgress, userData, progressScale);
    copyProgress_ = copyProgress;
    userData_ = userData;
    for (Member& m : members_)
        if (m.engine) m.engine->SetProgressCallbacks(&MemberProgress, &MemberCopyProgress, this, kScaleWholeScan);
    return 0;
}

int CPartitionedRecovery::MemberProgress(void* userData, int percent, int scale, int remainingSeconds,
                                         std::uint64_t sectorsDone, std::uint64_t sectorsTotal,
                                         std::uint64_t entriesFound, int) {
    auto* self = static_cast<CPartitionedRecovery*>(userData);
    if (!self->progress_.HasCallback()) return 0;
    // Each partition counts for an equal share of the bar; 100 only at the very end.
    const int shown = std::clamp(percent * scale / 100, 0, 100);
    const int n = static_cast<int>(std::max<std::size_t>(self->members_.size(), 1));
    // With four members, the second (scanning_ 1) at 50 percent gives (100 + 50) / 4 = 37. The
    // last member at 100 would give 100, which the cap holds at 99 until Scan sends the final
    // report. The outer phase's scale is applied afterwards by the reporter.
    const int overall = std::min(99, (static_cast<int>(self->scanning_) * 100 + shown) / n);
    return self->progress_.Report(overall, remainingSeconds, sectorsDone, sectorsTotal, entriesFound);
}

int CPartitionedRecovery::MemberCopyProgress(void* userData, int percent, int scale, int errorCode,
                                             const std::string& destinationPath) {
    auto* self = static_cast<CPartitionedRecovery*>(userData);
    return self->copyProgress_ != nullptr
               ? self->copyProgress_(self->userData_, percent, scale, errorCode, destinationPath)
               : 0;
}

int CPartitionedRecovery::Scan(const char* existingLogName) {
    // A saved scan of a whole disk is not reloaded; each partition scans anew.
    (void)existingLogName;
    // The loop counter is a field because MemberProgress reads it to place the running member on
    // the bar. A member without an engine is skipped but keeps its share.
    for (scanning_ = 0; scanning_ < members_.size(); ++scanning_) {
        Member& m = members_[scanning_];
        if (!m.engine) continue;
        m.engine->SetProgressCallbacks(&MemberProgress, &MemberCopyProgress, this, kScaleWholeScan);
        const int result = m.engine->Scan(nullptr);
        // A cancel comes back from the member as a non-zero result; it ends the whole scan like an
        // error, and the later partitions are not scanned.
        if (result != 0) return result;
    }
    return progress_.Report(100, 0);
}

// Makes a record that no engine has logged. MemberOf finds the member again through entryId, which
// holds the index from 0, while recordNumber counts from 1.
ScanLogRecord CPartitionedRecovery::FolderOf(std::size_t index) const {
    const Member& m = members_[index];
    ScanLogRecord r;
    r.rootLabel = rootLabel_;
    r.engineKind = kEnginePartition;
    r.isFolder = 1;
    r.folderDeleted = 0;
    r.headerValid = 1;
    r.entryId = static_cast<std::uint32_t>(index);
    r.recordNumber = static_cast<std::uint32_t>(index + 1);
    r.partitionStartSector = m.entry.startSector;
    r.SetName(PartitionFolderName(m.entry, m.fsClass));
    return r;
}

namespace {

// Records of two partitions may carry the same kind and number; the jobs tell
// selected records apart by those, so the partition's place goes into the
// number's top byte while a record is outside its engine.
constexpr int kMemberShift = 24;
constexpr std::uint32_t kInnerMask = (1U << kMemberShift) - 1;

}  // namespace

void CPartitionedRecovery::Tag(const Member& member, std::vector<ScanLogRecord>& list) const {
    for (ScanLogRecord& r : list) TagOne(member, r);
}

// The member must be an element of members_ itself, not a copy, since its index comes from its
// address.
void CPartitionedRecovery::TagOne(const Member& member, ScanLogRecord& r) const {
    const auto index = static_cast<std::uint32_t>(&member - members_.data());
    // Folder records of some engines carry no partition start.
    r.partitionStartSector = member.entry.startSector;
    // Record 5 of the second member (index 1) becomes 2 * 16777216 + 5 = 33554437, and Inner turns
    // it back into 5. Storing index + 1 keeps the first member's records apart from untagged ones.
    // Index 254 is the last whose tag fits in the top byte, and a number already above the mask is
    // not tagged again.
    if (r.recordNumber <= kInnerMask && index < 255) r.recordNumber |= (index + 1) << kMemberShift;
}

// An engine knows its records by its own numbers, so a record that comes from outside must pass
// through here before it is handed to one.
ScanLogRecord CPartitionedRecovery::Inner(const ScanLogRecord& record) {
    ScanLogRecord inner = record;
    inner.recordNumber &= kInnerMask;
    return inner;
}

// Partition folders are found by index, other records by the start sector that TagOne wrote. For
// the latter a member without an engine counts as not found; for a partition folder the member is
// returned whether or not it has one.
CPartitionedRecovery::Member* CPartitionedRecovery::MemberOf(const ScanLogRecord& record) {
    if (record.engineKind == kEnginePartition) {
        return record.entryId < members_.size() ? &members_[record.entryId] : nullptr;
    }
    for (Member& m : members_)
        if (m.entry.startSector == record.partitionStartSector) return m.engine ? &m : nullptr;
    return nullptr;
}

int CPartitionedRecovery::ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) {
    if (folder == nullptr) {
        if (folderLevel != 0) return kErrorInvalidParameter;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            std::uint32_t count = 0;
            // Partitions with no files, or whose count fails, get no folder. The index passed on
            // is still the place in members_, so gaps in the list do no harm.
            if (members_[i].engine && members_[i].engine->CountFiles(nullptr, 0, &count) == 0 && count > 0) {
                list.push_back(FolderOf(i));
            }
        }
        return kErrorSuccess;
    }
    Member* m = MemberOf(*folder);
    if (m == nullptr || !m->engine) return kErrorSuccess;
    std::vector<ScanLogRecord> found;
    // A partition's own folders lie one level below the partition's folder.
    const ScanLogRecord inner = Inner(*folder);
    const int result = folder->engineKind == kEnginePartition ? m->engine->ListChildren(nullptr, 0, found)
                                                              : m->engine->ListChildren(&inner, folderLevel - 1, found);
    // What the engine listed before a failure is still tagged and handed over, along with its
    // error code.
    Tag(*m, found);
    list.insert(list.end(), found.begin(), found.end());
    return result;
}

int CPartitionedRecovery::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (count == nullptr) return kErrorSuccess;
    if (folder == nullptr) {
        if (folderLevel != 0) return kErrorInvalidParameter;
        for (Member& m : members_) {
            std::uint32_t n = 0;
            if (m.engine && m.engine->CountFiles(nullptr, 0, &n) == 0) *count += n;
        }
        return kErrorSuccess;
    }
    Member* m = MemberOf(*folder);
    if (m == nullptr) return kErrorSuccess;
    const ScanLogRecord inner = Inner(*folder);
    // Levels shift as in ListChildren: level 3 here is level 2 inside the engine, and the
    // partition's own folder is the engine's root.
    return folder->engineKind == kEnginePartition ? m->engine->CountFiles(nullptr, 0, count)
                                                  : m->engine->CountFiles(&inner, folderLevel - 1, count);
}

std::uint64_t CPartitionedRecovery::GetRecordCount() {
    std::uint64_t total = 0;
    for (Member& m : members_)
        if (m.engine) total += m.engine->GetRecordCount();
    return total;
}

// The path stays empty for a partition's folder, which lies at the root, and for a record that
// belongs to no member.
int CPartitionedRecovery::GetFullPath(const ScanLogRecord& record, std::string* path) {
    if (path != nullptr) path->clear();
    if (path == nullptr || record.engineKind == kEnginePartition) return kErrorSuccess;
    Member* m = MemberOf(record);
    if (m == nullptr) return kErrorSuccess;
    std::string inside;
    const int result = m->engine->GetFullPath(Inner(record), &inside);
    *path = PartitionFolderName(m->entry, m->fsClass) + "\\" + inside;
    return result;
}

int CPartitionedRecovery::Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) {
    if (record == nullptr) return kErrorInvalidParameter;
    Member* m = MemberOf(*record);
    if (m == nullptr) return kErrorInvalidParameter;
    if (record->engineKind != kEnginePartition) {
        const ScanLogRecord inner = Inner(*record);
        return m->engine->Recover(&inner, destinationPath, rootDepth);
    }
    // A partition's folder: everything found in it, each top entry by its engine.
    const int made = MakeDirectories(destinationPath);
    // A destination that already exists is accepted, so recovering into it again works.
    if (made != kErrorSuccess && made != kErrorFileExists && made != kErrorAlreadyExists) return made;
    std::vector<ScanLogRecord> top;
    (void)m->engine->ListChildren(nullptr, 0, top);
    for (const ScanLogRecord& child : top) {
        // The children come straight from the engine and carry no tag, so they need no Inner. A
        // child that fails does not hold back the others; only a cancel ends the loop.
        const int result = m->engine->Recover(&child, JoinPath(destinationPath, SanitizeName(child.Name())), rootDepth);
        if (result == CancelCode) return CancelCode;
    }
    return kErrorSuccess;
}

int CPartitionedRecovery::NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) {
    *length = 0;
    // Finds the first run that ends after the position. This relies on the runs being sorted and
    // disjoint, as BuildAllocationMap leaves them. With runs (100, 70) and (300, 10), position 120
    // gives 120 with length 50, position 170 gives 300 with length 10, and position 310 gives the
    // disk's end with length 0.
    const auto it = std::upper_bound(freeRuns_.begin(), freeRuns_.end(), *position,
                                     [](std::uint64_t at, const std::pair<std::uint64_t, std::uint64_t>& run) {
                                         return at < run.first + run.second;
                                     });
    if (it == freeRuns_.end()) {
        *position = table_.diskSectors;
        return 1;
    }
    const std::uint64_t start = std::max(*position, it->first);
    *length = it->first + it->second - start;
    *position = start;
    return 1;
}

int CPartitionedRecovery::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    for (Member& m : members_)
        if (m.engine) m.engine->SetSearchCallback(callback, userData);
    return 0;
}

int CPartitionedRecovery::Search(const std::string& filter, std::vector<ScanLogRecord>& list) {
    FoundListSink sink(list);
    return SearchInto(filter, sink);
}

int CPartitionedRecovery::SearchInto(const std::string& filter, IFoundFileSink& sink) {
    int result = 1;
    for (Member& m : members_) {
        if (!m.engine) continue;
        // Each partition's records are ordered among themselves.
        FoundPartSink part(sink, [&](const ScanLogRecord& record) {
            // The engine's record is const, so the tag goes on a copy.
            ScanLogRecord tagged = record;
            TagOne(m, tagged);
            sink.Add(tagged);
        });
        const int r = m.engine->SearchInto(filter, part);
        // Both 0 and 1 let the next partition be searched. On any other result, the records
        // already passed to the sink stay there.
        if (r != 0 && r != 1) return r;  // a stopped search
    }
    return result;
}

int CPartitionedRecovery::BuildAllocationMap() {
    // The disk's free space: each partition's free runs by its own engine's
    // map (the whole partition where it has none), and every stretch that no
    // partition covers.
    freeRuns_.clear();
    if (table_.diskSectors == 0) return 1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs = UnpartitionedAreas(table_, 1);
    for (Member& m : members_) {
        const std::uint64_t start = m.entry.startSector;
        if (!m.engine || m.engine->BuildAllocationMap() != 0) {
            runs.emplace_back(start, m.entry.sectorCount);
            continue;
        }
        std::uint64_t position = 0, length = 0;
        // A map gives fewer runs than the partition has sectors.
        for (std::uint64_t i = 0; i <= m.entry.sectorCount; ++i) {
            if (m.engine->NextUnallocatedExtent(&position, &length) != 1 || length == 0) break;
            if (position >= m.entry.sectorCount) break;
            // Engines count from the partition's start, the map from the disk's. In a partition at
            // 2048 with 1000 sectors, a run at 900 of length 300 is stored as (2948, 100), cut at
            // the partition's end.
            runs.emplace_back(start + position, std::min(length, m.entry.sectorCount - position));
            position += length;
        }
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& run : runs) {
        // Runs that touch or overlap are joined: (100, 50) and (150, 20) become (100, 70). Taking
        // the larger end matters when a run lies inside the previous one: (120, 10) after (100,
        // 50) must not shorten it.
        if (!freeRuns_.empty() && run.first <= freeRuns_.back().first + freeRuns_.back().second) {
            const std::uint64_t end = std::max(freeRuns_.back().first + freeRuns_.back().second, run.first + run.second);
            freeRuns_.back().second = end - freeRuns_.back().first;
        } else {
            freeRuns_.push_back(run);
        }
    }
    return 0;
}

int CPartitionedRecovery::ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                                       std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) {
    Member* m = MemberOf(record);
    // A partition's folder has no data to read. The callback still gets a closing 100 percent with
    // the error, so a caller waiting on it learns of the failure.
    if (m == nullptr || record.engineKind == kEnginePartition) {
        if (progress != nullptr) progress(userData, 100, kErrorInvalidParameter);
        return kErrorInvalidParameter;
    }
    return m->engine->ReadFileData(Inner(record), previewPath, buffer, byteCount, progress, userData);
}

}  // namespace sl
