/*
 * Turns a folder request into one key and puts the question to the engine's scan log. Listings,
 * counts and paths flush the log before they read it, and a failed flush doesn't stop the answer;
 * searches go straight to the store. The store is looked at anew on each call, so a log made after
 * this object was built is used.
 */
#include "scanlog/FoundRecords.h"

#include <algorithm>

#include "platform/Errors.h"

namespace sl {

// Sorts only the tail from first on: with five records and first 3, the last two are ordered and
// the first three stay put.
void FoundListSink::SortFrom(std::size_t first) {
    if (first == 0) {
        SortByRecordOrder(list_);
    } else if (first < list_.size()) {
        std::stable_sort(list_.begin() + static_cast<std::ptrdiff_t>(first), list_.end(), RecordOrder);
    }
}

bool FoundRecords::KeyOf(const ScanLogRecord* folder, int folderLevel, FolderKey* key, int* error) const {
    *error = kErrorSuccess;
    const bool root = folder == nullptr && folderLevel == 0;
    // The key is set even for a folder, but only the root request returns true; with error still
    // 0, the caller ends with success and no records.
    if (shape_ == Shape::kFlat) {
        *key = MakeFolderKey(0, rootId_());
        return root;
    }
    // Refused here because the key below reads folder->entryId.
    if (folder == nullptr && folderLevel != 0) {
        *error = kErrorInvalidParameter;
        return false;
    }
    *key = root ? MakeFolderKey(0, rootId_()) : MakeFolderKey(static_cast<std::uint32_t>(folderLevel), folder->entryId);
    return true;
}

int FoundRecords::ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) const {
    FolderKey key = 0;
    int error = kErrorSuccess;
    if (!KeyOf(folder, folderLevel, &key, &error) || !store_) return error;
    (void)store_->Flush();
    return store_->ListChildren(key, list);
}

int FoundRecords::CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) const {
    // Zeroed before any early return, so a refused request also leaves 0.
    if (count != nullptr) *count = 0;
    FolderKey key = 0;
    int error = kErrorSuccess;
    if (!KeyOf(folder, folderLevel, &key, &error) || !store_ || count == nullptr) return error;
    (void)store_->Flush();
    return store_->CountFiles(key, count);
}

int FoundRecords::GetFullPath(const ScanLogRecord& record, std::string* path) const {
    if (path != nullptr) path->clear();
    if (!store_ || path == nullptr) return kErrorSuccess;
    (void)store_->Flush();
    return store_->GetFullPath(record, path);
}

int FoundRecords::Search(const std::string& filter, std::vector<ScanLogRecord>& list) const {
    return store_ ? store_->Search(filter, list) : kErrorSuccess;
}

int FoundRecords::SearchInto(const std::string& filter, IFoundFileSink& sink) const {
    return store_ ? store_->SearchInto(filter, sink) : kErrorSuccess;
}

}  // namespace sl
