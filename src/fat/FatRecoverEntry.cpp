/*
 * Copies one found file, or walks a folder's tree with a queue. The caller supplies both the
 * listing of children and the copying of a file, so this code only makes folders, builds paths and
 * decides when to stop. A folder is made on disk before it is queued, and its children are listed
 * when its turn comes.
 */
#include "fat/FatRecoverEntry.h"

#include <deque>
#include <unordered_set>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace sl {

int RecoverFatEntry(const ScanLogRecord* record, const std::string& destinationPath, const FatListChildren& list,
                    const FoundCopyFile& copyFile, CopyProgressCallback progress, void* userData) {
    if (record == nullptr) return kErrorInvalidParameter;
    if (record->isFolder == 0) {
        const std::string parent = ParentFolderOf(destinationPath);
        // A destination without a parent part needs no folder made.
        if (!parent.empty()) {
            const int error = MakeDirectories(parent);
            if (error != kErrorSuccess) return error;
        }
        return copyFile(*record, destinationPath);
    }
    int error = MakeDirectories(destinationPath);
    if (error != kErrorSuccess) return error;

    struct Pending {
        ScanLogRecord record;
        std::string path;  // folder the record's own folder is created in
    };
    // Each folder's children are found under that folder's own key, whatever
    // its destination is called.
    std::deque<Pending> queue;
    queue.push_back({*record, destinationPath});
    std::unordered_set<std::uint32_t> copied;
    bool first = true;
    while (!queue.empty()) {
        Pending item = std::move(queue.front());
        queue.pop_front();
        if (!copied.insert(item.record.entryId).second) continue;
        // The starting folder is destinationPath itself; a queued one adds its own name to its
        // parent's path. With destination "out", sub-folder "a" is queued with path "out" and
        // becomes "a" inside it.
        const std::string base = first ? item.path : JoinPath(item.path, SanitizeName(item.record.Name()));
        first = false;
        std::vector<ScanLogRecord> children;
        list(item.record, children);
        for (const ScanLogRecord& child : children) {
            const std::string target = JoinPath(base, SanitizeName(child.Name()));
            if (child.isFolder != 0) {
                error = MakeFolderNoFollow(target);
                if (error != kErrorSuccess) {
                    if (progress != nullptr && progress(userData, 100, 100, error, target) == CancelCode) {
                        return CancelCode;
                    }
                    // The folder is not queued, so everything below it is skipped as well.
                    continue;
                }
                queue.push_back({child, base});
                continue;
            }
            // Only a cancel ends the walk; after another copy error the next child follows, and
            // the final result is still 0.
            if (copyFile(child, target) == CancelCode) return CancelCode;
        }
    }
    return 0;
}

}  // namespace sl
