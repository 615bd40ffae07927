#include "scanlog/FoundFileData.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include "core/DiskReader.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/PreviewFiles.h"

namespace sl {

namespace {


int Percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

struct CopyState {
    File* out = nullptr;
    std::uint64_t written = 0;
    CopyProgressCallback callback = nullptr;
    void* userData = nullptr;
    const std::string* destination = nullptr;
    int lastPercent = -1;
};

bool WriteToFile(void* context, const unsigned char* data, std::size_t size, int* error) {
    auto* state = static_cast<CopyState*>(context);
    std::uint32_t written = 0;
    *error = WriteUnits(*state->out, data, static_cast<std::uint32_t>(size), 1, &written);
    state->written += written;
    return *error == kErrorSuccess;
}

int ReportCopy(void* context, std::uint64_t done, std::uint64_t total) {
    auto* state = static_cast<CopyState*>(context);
    state->lastPercent = Percent(done, total);
    return state->callback ? state->callback(state->userData, state->lastPercent, 100, 0, *state->destination) : 0;
}

struct PreviewState {
    File* out = nullptr;
    unsigned char* buffer = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t placed = 0;
    ReadProgressCallback progress = nullptr;
    void* userData = nullptr;
    bool stoppedByCallback = false;
};

bool WritePreview(void* context, const unsigned char* data, std::size_t size, int* error) {
    auto* state = static_cast<PreviewState*>(context);
    if (state->out != nullptr) {
        std::uint32_t written = 0;
        *error = WriteUnits(*state->out, data, static_cast<std::uint32_t>(size), 1, &written);
        return *error == kErrorSuccess;
    }
    const std::size_t n = std::min<std::size_t>(size, state->capacity - state->placed);
    if (n > 0) std::memcpy(state->buffer + state->placed, data, n);
    state->placed += static_cast<std::uint32_t>(n);
    return state->placed < state->capacity;
}

int ReportPreview(void* context, std::uint64_t done, std::uint64_t total) {
    auto* state = static_cast<PreviewState*>(context);
    if (state->progress == nullptr) return 0;
    const int answer = state->progress(state->userData, Percent(done, total), 0);
    if (answer != 0) state->stoppedByCallback = true;
    return answer;
}

}  // namespace

int CopyFoundFile(const FoundDataStream& stream, const std::string& destination, CopyProgressCallback callback,
                  void* userData) {
    auto report = [&](int error) {
        if (callback != nullptr) (void)callback(userData, 100, 100, error, destination);
    };
    // Always a new file: nothing already at the destination is overwritten
    // or left with an old tail.
    File out;
    const int createError = CreateNewFile(destination, &out);
    if (createError != kErrorSuccess) {
        report(createError);
        return createError;
    }
    (void)TakeCopyStop();
    CopyState state{&out, 0, callback, userData, &destination};
    const int result = stream(&WriteToFile, &state, &ReportCopy, &state);
    if (result > 0) {
        // A copy that wrote nothing leaves no file under a real name; one cut
        // short is kept, and the report says how far it got.
        if (state.written == 0) {
            out.Close();
            (void)RemoveTree(destination);
        }
        report(result);
    } else if (result == kErrorSuccess && state.lastPercent != 100) {
        report(kErrorSuccess);
    }
    return result;
}

int RecoverFoundTree(const ScanLogRecord* record, const std::string& destinationPath, int level,
                     const FoundListChildren& list, const FoundCopyFile& copyFile, CopyProgressCallback progress,
                     void* userData) {
    if (record == nullptr) return kErrorInvalidParameter;
    if (record->isFolder == 0) {
        const std::string folder = ParentFolderOf(destinationPath);
        if (!folder.empty()) {
            const int error = MakeDirectories(folder);
            if (error != kErrorSuccess && error != kErrorFileExists && error != kErrorAlreadyExists) return error;
        }
        return copyFile(*record, destinationPath);
    }
    const int error = MakeDirectories(destinationPath);
    if (error != kErrorSuccess && error != kErrorFileExists && error != kErrorAlreadyExists) return error;

    struct Item {
        ScanLogRecord record;
        std::string path;
        int level;
    };
    std::deque<Item> queue;
    queue.push_back({*record, destinationPath, level});
    std::unordered_set<std::uint32_t> listed;
    while (!queue.empty()) {
        const Item item = std::move(queue.front());
        queue.pop_front();
        if (!listed.insert(item.record.entryId).second) continue;
        std::vector<ScanLogRecord> children;
        list(item.record, item.level, children);
        for (const ScanLogRecord& child : children) {
            const std::string destination = JoinPath(item.path, SanitizeName(child.Name()));
            if (child.isFolder != 0) {
                const int made = MakeFolderNoFollow(destination);
                if (made != kErrorSuccess) {
                    if (progress != nullptr && progress(userData, 100, 100, made, destination) == CancelCode) {
                        return CancelCode;
                    }
                    continue;
                }
                queue.push_back({child, destination, item.level + 1});
                continue;
            }
            if (copyFile(child, destination) == CancelCode) return CancelCode;
        }
    }
    return kErrorSuccess;
}

int RecoverFoundEntry(ScanLogStore* store, const ScanLogRecord* record, const std::string& destinationPath,
                      int rootDepth, const FoundCopyFile& copyFile, CopyProgressCallback progress, void* userData) {
    if (record == nullptr) return kErrorInvalidParameter;
    int level = 0;
    if (store != nullptr && record->isFolder != 0) {
        (void)store->Flush();
        // A folder's children are listed at the level they were registered
        // under: one more than the folder's own.
        bool inList = false;
        for (const auto& [key, members] : store->FolderChildren()) {
            if (std::find(members.begin(), members.end(), record->recordNumber) != members.end()) {
                level = static_cast<int>(FolderKeyLevel(key)) + 1;
                inList = true;
                break;
            }
        }
        if (!inList) {
            int separators = 0;
            for (std::size_t i = 0; i + 1 < destinationPath.size(); ++i) separators += destinationPath[i] == '/' ? 1 : 0;
            level = separators - rootDepth;
        }
    }
    return RecoverFoundTree(
        record, destinationPath, level,
        [store](const ScanLogRecord& folder, int folderLevel, std::vector<ScanLogRecord>& children) {
            if (store == nullptr) return;
            (void)store->ListChildren(
                MakeFolderKey(static_cast<std::uint32_t>(std::max(folderLevel, 0)), folder.entryId), children);
        },
        copyFile, progress, userData);
}

int ReadFoundFileData(const FoundDataStream& stream, const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath,
                      unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                      void* userData) {
    const std::uint32_t capacity = byteCount != nullptr ? *byteCount : 0;
    if (byteCount != nullptr) *byteCount = 0;
    const std::string path = PreviewFilePath(previewFolder, record.Name());
    PreviewState state;
    state.progress = progress;
    state.userData = userData;
    File out;
    if (!path.empty()) {
        (void)MakeDirectories(ParentFolderOf(path));
        (void)RemoveTree(path);
        const int error = CreateNewFile(path, &out);
        if (error != kErrorSuccess) {
            if (progress != nullptr) (void)progress(userData, 100, error);
            if (previewPath != nullptr) previewPath->clear();
            return error;
        }
        if (previewPath != nullptr) *previewPath = path;
        state.out = &out;
    } else {
        // Read into memory: no preview file stands for it.
        if (previewPath != nullptr) previewPath->clear();
        if (buffer == nullptr || capacity == 0) {
            if (progress != nullptr) (void)progress(userData, 100, 0);
            return kErrorSuccess;
        }
        state.buffer = buffer;
        state.capacity = capacity;
    }
    const int result = stream(&WritePreview, &state, &ReportPreview, &state);
    if (!state.stoppedByCallback && progress != nullptr) (void)progress(userData, 100, result);
    if (byteCount != nullptr) *byteCount = state.placed;
    if (result != kErrorSuccess && !path.empty()) {
        out.Close();
        (void)RemoveTree(path);
        if (previewPath != nullptr) previewPath->clear();
    }
    return result;
}

}  // namespace sl
