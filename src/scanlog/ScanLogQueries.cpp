// Reading found entries back: folder listings, file counts below a folder,
// folder paths and searches by extension.

#include <algorithm>
#include <deque>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/ScanLogStore.h"

namespace sl {

namespace {

// A block holds a whole number of records, so no record is split across two reads.
constexpr std::size_t kBlockBytes = ScanLogStore::kBufferRecords * kScanLogRecordBytes;  // 69200
// Record files this large are searched for the listed categories only.
constexpr std::uint64_t kOtherSearchLimit = 0x8000000;  // 128 MiB
// Longer filter texts are cut to this many bytes before the search.
constexpr std::size_t kFilterBytes = 4096;
// These offsets repeat those in ScanLogRecord.cpp, so that raw blocks can be tested without
// decoding every record. Both sets must change together.
constexpr std::size_t kIsFolderOffset = 6;
constexpr std::size_t kHeaderValidOffset = 14;
constexpr std::size_t kNameOffset = 86;

// The name's extension lowered; false when the name has no ".". A name
// ending in "." has an empty extension.
bool LoweredExtension(std::string_view name, std::string* extension) {
    // The last dot decides: "a.tar.GZ" gives "gz".
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    *extension = AsciiLowerCopy(name.substr(dot + 1));
    return true;
}

// Returns a view into the caller's block, not a copy, so it is valid only until the block is read
// over. A name without a NUL is taken as its first kNameBytes - 1 bytes, which is where
// DecodeRecord would end it, so filtering and decoding see the same name.
std::string_view NameInRecordBytes(const unsigned char* record) {
    const char* name = reinterpret_cast<const char*>(record + kNameOffset);
    const void* nul = std::memchr(name, '\0', kNameBytes);
    return std::string_view(name, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - name)
                                      : kNameBytes - 1);
}

// The cheap flag test comes first, so records with a nonzero headerValid cost no string work. A
// name without a dot does not count as a photo.
bool OverwrittenPhoto(std::int32_t headerValid, std::string_view name) {
    if (headerValid != 0) return false;
    std::string extension;
    return LoweredExtension(name, &extension) && PhotoExtensions.find(extension) != std::string_view::npos;
}

}  // namespace

// Files come before folders, then names compare without regard to ASCII case. Two names that
// differ only in case are equivalent here, so their final order depends on the sort being stable.
bool RecordOrder(const ScanLogRecord& a, const ScanLogRecord& b) {
    const bool aFolder = a.isFolder != 0;
    const bool bFolder = b.isFolder != 0;
    if (aFolder != bFolder) return !aFolder;
    return AsciiCaseCompare(a.Name(), b.Name()) < 0;
}

// Sorts indices instead of the large records. The cycle pass then puts records in place with one
// spare copy. With order {2, 0, 1}, the list a, b, c becomes c, a, b.
void SortByRecordOrder(std::vector<ScanLogRecord>& list) {
    if (list.size() < 2) return;
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&list](std::size_t a, std::size_t b) { return RecordOrder(list[a], list[b]); });
    // Place the records by following the permutation's cycles.
    for (std::size_t start = 0; start < order.size(); ++start) {
        // Either the record was in place from the start or an earlier cycle has already settled
        // it.
        if (order[start] == start) continue;
        // The first slot of the cycle is overwritten next, so its record is kept aside until the
        // cycle closes.
        ScanLogRecord held = list[start];
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            list[at] = list[from];
            // Marking the slot as settled keeps the outer loop from walking this cycle again.
            order[at] = at;
            at = from;
        }
        list[at] = held;
        order[at] = at;
    }
}

bool IsOverwrittenPhoto(const ScanLogRecord& record) { return OverwrittenPhoto(record.headerValid, record.Name()); }

// The result points into folderChildren_ and is null when the key has no list. Don't hold it
// across changes to the map.
const std::vector<std::uint32_t>* ScanLogStore::FindList(FolderKey key) const {
    // Key 0 stands for the root of a FAT12/16 volume, which lies under the
    // smallest key of the map.
    if (key == 0) return folderChildren_.empty() ? nullptr : &folderChildren_.begin()->second;
    const auto found = folderChildren_.find(key);
    return found == folderChildren_.end() ? nullptr : &found->second;
}

// Appends to the list without clearing it, and the sort then covers entries that were already
// there. An unknown key is a success that adds nothing. After a failed read, the records gathered
// so far stay in the list, sorted, and the error is returned.
int ScanLogStore::ListChildren(FolderKey key, std::vector<ScanLogRecord>& list) {
    const std::vector<std::uint32_t>* children = FindList(key);
    if (children == nullptr) return kErrorSuccess;
    int error = kErrorSuccess;
    for (const std::uint32_t number : *children) {
        ScanLogRecord record;
        if ((error = ReadRecord(number, &record)) != kErrorSuccess) break;
        if (IsOverwrittenPhoto(record)) continue;
        list.push_back(record);
    }
    SortByRecordOrder(list);
    return error;
}

// Walks the folders breadth first with a queue instead of recursion, so deep trees cost no stack.
// Folders themselves are not counted, and the overwritten-photo test of ListChildren is not
// applied here.
int ScanLogStore::CountFiles(FolderKey key, std::uint32_t* count) {
    *count = 0;
    int error = kErrorSuccess;
    std::deque<FolderKey> queue{key};
    // A key is one folder's list: counting it twice would count its files
    // twice, and a damaged relation file could make the walk explode.
    std::unordered_set<FolderKey> visited;
    while (!queue.empty()) {
        const FolderKey taken = queue.front();
        queue.pop_front();
        if (!visited.insert(taken).second) continue;
        const std::vector<std::uint32_t>* children = FindList(taken);
        if (children == nullptr) continue;
        const std::uint32_t childLevel = FolderKeyLevel(taken) + 1;
        for (const std::uint32_t number : *children) {
            ScanLogRecord record;
            const int readError = ReadRecord(number, &record);
            // A failed read ends only this folder's list. The queued folders are still counted, so
            // the caller can get a partial count together with the last error.
            if (readError != kErrorSuccess) {
                error = readError;
                break;
            }
            if (record.isFolder != 0) {
                // A level of 0 here means the 32-bit addition wrapped. Such a child would be keyed
                // under level 0, so it is not followed.
                if (childLevel != 0) queue.push_back(MakeFolderKey(childLevel, record.entryId));
            } else {
                ++*count;
            }
        }
    }
    return error;
}

// Besides clearing, this asks for the memory of the two per-record vectors to be released, since
// they grow with the log. The next GetFullPath builds the index again.
void ScanLogStore::InvalidatePathIndex() {
    pathIndexValid_ = false;
    parentIndex_.clear();
    parentIndex_.shrink_to_fit();
    parentKnown_.clear();
    parentKnown_.shrink_to_fit();
    folderNameIndex_.clear();
}

void ScanLogStore::BuildPathIndex() {
    InvalidatePathIndex();
    // Only numbers that can name a record get a slot; others are looked up
    // in the lists directly.
    std::uint64_t fileBytes = 0;
    (void)recordFile_.Size(&fileBytes);
    // One slot is added below because record numbers start at 1: three records need slots 0 to 3.
    const std::uint64_t limit = std::max<std::uint64_t>(recordCount_, fileBytes / kScanLogRecordBytes);
    const std::size_t slots = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max()) + 1);
    try {
        parentIndex_.assign(slots, 0);
        parentKnown_.assign(slots, false);
        for (const auto& [key, list] : folderChildren_) {
            for (const std::uint32_t number : list) {
                // The first list that names a record wins, in map order. ParentFolderId's direct
                // search goes through the map in the same order and so gives the same parent.
                if (number < slots && !parentKnown_[number]) {
                    parentKnown_[number] = true;
                    parentIndex_[number] = FolderKeyId(key);
                }
            }
        }
        for (std::size_t i = 0; i < folderNames_.size(); ++i) {
            folderNameIndex_.emplace(folderNames_[i].folderId, static_cast<std::uint32_t>(i));
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory is not an error for callers. The half-built index is dropped, and
        // paths are then found by the slower searches.
        InvalidatePathIndex();
        return;
    }
    pathIndexValid_ = true;
}

// Returns false when no list holds the record, which ends the climb in GetFullPath. The separate
// known flag is needed because a slot's initial 0 could not be told from a folder id of 0.
bool ScanLogStore::ParentFolderId(std::uint32_t recordNumber, std::uint32_t* id) {
    if (pathIndexValid_ && recordNumber < parentIndex_.size()) {
        if (!parentKnown_[recordNumber]) return false;
        *id = parentIndex_[recordNumber];
        return true;
    }
    for (const auto& [key, list] : folderChildren_) {
        if (std::find(list.begin(), list.end(), recordNumber) != list.end()) {
            *id = FolderKeyId(key);
            return true;
        }
    }
    return false;
}

// Finds a folder's own record by its entry id. A miss reads all remaining records on file into the
// index, not just up to the match, so later lookups seldom touch the disk.
bool ScanLogStore::FindFolderRecord(std::uint32_t id, ScanLogRecord* record) {
    auto found = folderRecordIndex_.find(id);
    if (found == folderRecordIndex_.end()) {
        // Read on from where earlier lookups stopped; records are only ever
        // appended (by this store alone), so the first folder record of an id
        // stays the first and the records on file are those not pending.
        const std::uint64_t wholeRecords = (totalBytes_ - pendingBytes_) / kScanLogRecordBytes;
        if (folderRecordsScanned_ >= wholeRecords) return false;
        std::vector<unsigned char> block(kBlockBytes);
        while (folderRecordsScanned_ < wholeRecords) {
            const std::uint64_t count =
                std::min<std::uint64_t>(wholeRecords - folderRecordsScanned_, kBufferRecords);
            const std::size_t bytes = static_cast<std::size_t>(count * kScanLogRecordBytes);
            std::size_t got = 0;
            if (recordFile_.ReadAt(folderRecordsScanned_ * kScanLogRecordBytes, block.data(), bytes, &got) !=
                    kErrorSuccess ||
                got != bytes) {
                // The scan position stays at the start of the failed block, so a later lookup
                // tries it again. Folders indexed from earlier blocks remain usable.
                break;
            }
            const ByteView view(block.data(), bytes);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::size_t at = static_cast<std::size_t>(i * kScanLogRecordBytes);
                if (view.U32(at + kIsFolderOffset) == 0) continue;
                // Offset 22 is the record's entry id. The stored number is the position in the
                // file plus one: with 200 records scanned, i = 4 gives record 205.
                folderRecordIndex_.emplace(view.U32(at + 22), static_cast<std::uint32_t>(folderRecordsScanned_ + i + 1));
            }
            folderRecordsScanned_ += count;
        }
        found = folderRecordIndex_.find(id);
        if (found == folderRecordIndex_.end()) return false;
    }
    return ReadRecord(found->second, record) == kErrorSuccess;
}

// Climbs from parent to parent and writes the names root first, each followed by a backslash. The
// record's own name is not included: climbing through "b" and then "a" gives "a\b\". A parent that
// can't be resolved ends the climb, and the part found so far is returned as a success.
int ScanLogStore::GetFullPath(const ScanLogRecord& record, std::string* path) {
    path->clear();
    if (!pathIndexValid_) BuildPathIndex();
    std::vector<std::string> ancestors;
    std::uint32_t current = record.recordNumber;
    // Damaged logs can make folders their own ancestors. Paths are short:
    // a list is searched until it grows long, then a set takes over.
    std::vector<std::uint32_t> seen{current};
    std::unordered_set<std::uint32_t> seenMany;
    auto firstVisit = [&](std::uint32_t number) {
        // An empty set means the short list is still in use. The 33rd number copies the whole list
        // into the set, so no earlier visit is forgotten.
        if (seenMany.empty()) {
            if (std::find(seen.begin(), seen.end(), number) != seen.end()) return false;
            seen.push_back(number);
            if (seen.size() > 32) seenMany.insert(seen.begin(), seen.end());
            return true;
        }
        return seenMany.insert(number).second;
    };
    std::uint32_t id = 0;
    while (ParentFolderId(current, &id)) {
        std::uint32_t next = 0;
        std::string name;
        const auto named = folderNameIndex_.find(id);
        // The folder name list is preferred. The record file is consulted only for ids it lacks.
        if (named != folderNameIndex_.end()) {
            const DirInfoEntry& entry = folderNames_[named->second];
            const void* nul = std::memchr(entry.name.data(), '\0', kNameBytes);
            name.assign(entry.name.data(),
                        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - entry.name.data())
                            : kNameBytes - 1);
            next = entry.recordNumber;
        } else {
            ScanLogRecord folder;
            if (!FindFolderRecord(id, &folder)) break;
            name = std::string(folder.Name());
            next = folder.recordNumber;
        }
        // Checked before the name is added, so a loop doesn't repeat a folder. If record 5 lies in
        // 2, 2 in 3 and 3 in 2, the climb stops on meeting 2 again, with two names gathered.
        if (next == current || !firstVisit(next)) break;
        ancestors.push_back(std::move(name));
        current = next;
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        path->append(*it);
        path->push_back('\\');
    }
    return kErrorSuccess;
}

// Matches are appended, and the whole list is sorted even when the search ended early. The result
// is that of ForEachWanted.
int ScanLogStore::Search(const std::string& filterText, std::vector<ScanLogRecord>& list) {
    const int result = ForEachWanted(filterText, [&list](const unsigned char* bytes) {
        list.push_back(DecodeRecord(bytes));
    });
    SortByRecordOrder(list);
    return result;
}

int ScanLogStore::SearchInto(const std::string& filterText, IFoundFileSink& sink) {
    const int result = ForEachWanted(filterText, [&sink](const unsigned char* bytes) {
        sink.Add(DecodeRecord(bytes));
    });
    // Like Search, which orders the whole list it was given.
    sink.SortFrom(0);
    return result;
}

// Returns 0 when the record file can't be opened or sized, the callback's answer when that stopped
// the search, and otherwise 1, even after a read error. The pointer given to take lies in the
// shared block and is valid only during the call.
int ScanLogStore::ForEachWanted(const std::string& filterText,
                                const std::function<void(const unsigned char*)>& take) {
    const std::string filter = CutUtf8(filterText, kFilterBytes);
    (void)Flush();
    // Buffered records are flushed first because the search opens the file anew by its path and
    // would miss them.
    bool otherMode = filter.find(".other") != std::string::npos;

    File file;
    if (recordFilePath_.empty() || OpenReadWrite(recordFilePath_, false, &file) != kErrorSuccess) return 0;
    std::uint64_t fileBytes = 0;
    if (file.Size(&fileBytes) != kErrorSuccess) return 0;
    if (fileBytes >= kOtherSearchLimit) otherMode = false;

    int result = 1;
    std::vector<unsigned char> block(kBlockBytes);
    std::uint64_t offset = 0;
    std::string pattern;
    // Extensions repeat across millions of records: remember each answer.
    std::unordered_map<std::string, bool> decided;
    constexpr std::size_t kDecidedLimit = 4096;
    while (offset < fileBytes) {
        // Rounds down to whole records: 1000 bytes left give 692, which is two records. A trailing
        // fragment gives 0 and ends the loop.
        const std::uint64_t left = (fileBytes - offset) / kScanLogRecordBytes * kScanLogRecordBytes;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockBytes));
        if (want == 0) break;
        std::size_t got = 0;
        if (file.ReadAt(offset, block.data(), want, &got) != kErrorSuccess || got < kScanLogRecordBytes) break;
        const std::size_t records = got / kScanLogRecordBytes;
        const ByteView view(block.data(), got);
        for (std::size_t i = 0; i < records; ++i) {
            const std::size_t at = i * kScanLogRecordBytes;
            if (view.U32(at + kIsFolderOffset) != 0) continue;
            const std::string_view name = NameInRecordBytes(block.data() + at);
            if (OverwrittenPhoto(static_cast<std::int32_t>(view.U32(at + kHeaderValidOffset)), name)) continue;
            std::string extension;
            bool wanted = false;
            if (LoweredExtension(name, &extension)) {
                const auto known = decided.find(extension);
                if (known != decided.end()) {
                    wanted = known->second;
                } else {
                    pattern.assign(".").append(extension);
                    // The extension is wanted if the filter contains it with its dot, or, in other
                    // mode, if the known categories don't contain it.
                    wanted = filter.find(pattern) != std::string::npos ||
                             (otherMode && categoryExtensions_.find(pattern) == std::string::npos);
                    // The limit bounds memory only. Further extensions are worked out again each
                    // time with the same answer.
                    if (decided.size() < kDecidedLimit) decided.emplace(extension, wanted);
                }
            } else {
                wanted = otherMode;
            }
            if (wanted) take(block.data() + at);
        }
        offset += records * kScanLogRecordBytes;
        if (searchCallback_ != nullptr) {
            // Progress is a percentage of the file's bytes: 200 of 800 records give 25. A nonzero
            // answer stops the search, but matches already handed over stay with the caller.
            const int answer = searchCallback_(searchUserData_, static_cast<int>(offset * 100 / fileBytes), 0);
            if (answer != 0) {
                result = answer;
                break;
            }
        }
        if (got < want) break;  // the file ended early
    }
    file.Close();
    return result;
}

}  // namespace sl
