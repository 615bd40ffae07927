/*
 * Moves a found file's bytes into a new file or a preview, and walks a found folder to recover
 * what lies below it. A stream given by the caller drives each copy or preview: it feeds a sink
 * and a progress function, which share one state object that lives for that call. StreamStretch
 * does the block work for engines, copying inside the kernel where it can and reading through a
 * buffer otherwise. A non-zero progress answer ends the stretch and becomes its result. Folder
 * recovery keeps a queue of folders and passes files to a copy function.
 */
#include "scanlog/FoundFileData.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/DiskReader.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/PreviewFiles.h"

namespace sl {

namespace {


// Blocks of a streamed copy: large enough that a read or a kernel copy is
// one call per megabyte or more, small enough that a cancel is seen at once
// even on a slow disk.
constexpr std::uint64_t kReadBlockBytes = 1U << 20;
constexpr std::uint64_t kKernelCopyBytes = 4U << 20;

// Rounds down, so 199 of 200 gives 99 and 100 is reached only when done reaches total. An empty
// file counts as complete, which also avoids dividing by zero.
int Percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

// Shared by WriteToFile and ReportCopy during one CopyFoundFile call. StreamStretch also casts its
// sink context to this type and adds to written itself when the kernel does the copy. Afterwards
// written decides whether a failed copy is kept, and lastPercent whether a closing report is still
// due.
struct CopyState {
    File* out = nullptr;
    std::uint64_t written = 0;
    CopyProgressCallback callback = nullptr;
    void* userData = nullptr;
    const std::string* destination = nullptr;
    int lastPercent = -1;
};

// The unit size is 1, so written counts bytes. They are added even when the write fails, because a
// partly written block still makes the file worth keeping.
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
    // Without a callback the answer is 0, which lets the copy go on.
    return state->callback ? state->callback(state->userData, state->lastPercent, 100, 0, *state->destination) : 0;
}

// Holds one of two targets: out for a preview file, or buffer with its capacity for a read into
// memory. placed moves only in the memory case and never passes capacity.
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
    // Takes what still fits. With a capacity of 1000 and a first block of 4096, 1000 bytes are
    // copied and the return is false. *error is left alone, so the stream ends with the sink's
    // initial 0, a success, rather than reading the rest of the file.
    const std::size_t n = std::min<std::size_t>(size, state->capacity - state->placed);
    if (n > 0) std::memcpy(state->buffer + state->placed, data, n);
    state->placed += static_cast<std::uint32_t>(n);
    return state->placed < state->capacity;
}

int ReportPreview(void* context, std::uint64_t done, std::uint64_t total) {
    auto* state = static_cast<PreviewState*>(context);
    if (state->progress == nullptr) return 0;
    const int answer = state->progress(state->userData, Percent(done, total), 0);
    // Remembered so that ReadFoundFileData does not call back once more after the callback itself
    // ended the read.
    if (answer != 0) state->stoppedByCallback = true;
    return answer;
}

}  // namespace

namespace {

// The end of the next piece from `from` (the stretch's bytes handed so far,
// *done standing for the file's): at most `most` on, and with tellEachStep
// no further than the first step boundary where the file's whole percent
// moves (and after the first), so a small file is told after every step
// while a large one makes a call (and a write) per block, not per step.
std::uint64_t PieceEnd(std::uint64_t from, std::uint64_t most, std::uint64_t byteCount, std::uint64_t step,
                       bool tellEachStep, std::uint64_t done, std::uint64_t total) {
    // Callers keep from below byteCount, so the subtraction cannot wrap and the piece is not
    // empty.
    std::uint64_t end = from + std::min(most, byteCount - from);
    if (!tellEachStep || total == 0) return end;
    // The first step is told whatever its percent.
    if (done == 0) return std::min(end, from + step);
    const int percent = Percent(done, total);
    if (percent >= 100) return end;
    // The first count of bytes at percent + 1, without overflow.
    const auto next = static_cast<std::uint64_t>(percent + 1);
    // The total is split into hundreds and remainder, so next is never multiplied by the whole
    // total. With total 1000000, step 4096 and done 4096, the percent is 0 and need is 10000; 5904
    // bytes ahead round up to 2 steps, so the piece ends with done at 12288, which is 1 percent.
    const std::uint64_t need = next * (total / 100) + (next * (total % 100) + 99) / 100;
    const std::uint64_t ahead = need > done ? need - done : 1;
    const std::uint64_t steps = ahead / step + (ahead % step != 0 ? 1 : 0);
    // When the percent moves beyond this block, end stays at the block's limit.
    if (steps <= (end - from) / step) end = from + steps * step;
    return end;
}

// Sectors in one read where the source takes it (ReadSectors goes in 64 KiB
// pieces, which a carved file's failure report counts by).
int ReadWholeBlock(DiskReader& reader, std::uint64_t sector, std::uint64_t count, std::uint64_t sectorSize,
                   unsigned char* buffer, std::int32_t* got) {
    *got = 0;
    if (!reader.handle) return kErrorInvalidHandle;
    // Compared by subtraction after count is checked, since sector + count could wrap.
    if (count > reader.sectorCount || sector > reader.sectorCount - count) return kErrorInvalidParameter;
    const std::uint64_t offset = sector * sectorSize;
    const std::uint64_t total = count * sectorSize;
    std::uint64_t done = 0;
    int result = kErrorSuccess;
    // ReadAt may deliver less than asked, so the rest is requested again until the block is full.
    // An error or an empty read ends the loop as a read fault, but the bytes before it still count
    // in *got, rounded down to whole sectors: 1300 bytes of 512-byte sectors give 2.
    while (done < total) {
        std::size_t piece = 0;
        const int error = reader.handle->ReadAt(offset + done, buffer + done, static_cast<std::size_t>(total - done), &piece);
        done += piece;
        if (error != kErrorSuccess || piece == 0) {
            result = kErrorReadFault;
            break;
        }
    }
    *got = static_cast<std::int32_t>(done / sectorSize);
    return result;
}

// Works in two stages that share handed, the bytes of this stretch already passed on. The first
// copies file to file; if it stops early, the second reads on from the same place through a
// buffer. *done counts across the whole file, so a caller can pass it through several stretches,
// while *failedAt is relative to this one.
int StreamStretch(DiskReader& reader, std::uint32_t sectorSize, std::uint64_t startSector, std::uint64_t byteCount,
                  std::uint64_t step, bool tellEachStep, FoundDataSink sink, void* sinkContext,
                  FoundPieceProgress progress, void* progressContext, std::uint64_t total, std::uint64_t* done,
                  std::uint64_t* failedAt) {
    *failedAt = UINT64_MAX;
    // Later code divides handed by the sector size to find the next sector, which is exact only
    // while pieces end on sector boundaries.
    if (sectorSize == 0 || step == 0 || step % sectorSize != 0) return kErrorInvalidParameter;
    const std::uint64_t s = sectorSize;
    // Blocks hold whole steps, so a failure always falls on a step boundary.
    const std::uint64_t readBlock = std::max(step, kReadBlockBytes / step * step);
    const std::uint64_t copyBlock = std::max(step, kKernelCopyBytes / step * step);
    std::uint64_t handed = 0;
    // A new file from an image file: neither end needs the bytes in memory.
    const File* plain = reader.handle ? reader.handle->PlainFile() : nullptr;
    // Comparing the sink's address is what makes the cast to CopyState valid; another sink has its
    // own context type. The last test keeps startSector * s from overflowing.
    if (sink == &WriteToFile && plain != nullptr && startSector <= UINT64_MAX / s) {
        auto* state = static_cast<CopyState*>(sinkContext);
        while (handed < byteCount) {
            const std::uint64_t end = PieceEnd(handed, copyBlock, byteCount, step, tellEachStep, *done, total);
            const auto piece = static_cast<std::size_t>(end - handed);
            std::size_t copied = 0;
            const int error = CopyFileBytes(*plain, startSector * s + handed, *state->out, piece, &copied);
            if (error != kErrorSuccess || copied < piece) {
                // A piece the kernel could not copy whole is taken back and
                // read below, where a bad sector is told as any failed read.
                if (copied > 0) {
                    // handed, written and *done have not counted this piece yet, so only the file
                    // must go back. If the cut fails, the copy ends, as the bytes read below would
                    // no longer follow on from the counted ones.
                    if (state->out->Truncate(state->out->Position() - copied) != kErrorSuccess) return kErrorWriteFault;
                    state->out->Seek(state->out->Position() - copied);
                }
                break;
            }
            handed = end;
            state->written += piece;
            *done += piece;
            if (progress != nullptr) {
                const int answer = progress(progressContext, *done, total);
                if (answer != 0) return answer;
            }
        }
        // Also the way out for an empty stretch. Otherwise the buffered loop takes the rest.
        if (handed == byteCount) return kErrorSuccess;
    }
    // Reads come in whole sectors, so the remainder is rounded up: 1000 bytes with 512-byte
    // sectors need a 1024-byte buffer. The block limit is already a multiple of the sector size.
    const std::uint64_t bufferBytes = std::min(readBlock, (byteCount - handed + s - 1) / s * s);
    if (bufferBytes == 0) return kErrorSuccess;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(bufferBytes)]);
    while (handed < byteCount) {
        const std::uint64_t end = PieceEnd(handed, readBlock, byteCount, step, tellEachStep, *done, total);
        const std::uint64_t wanted = (end - handed + s - 1) / s;
        std::int32_t got = 0;
        // Step-wise runs read the block in one go; plain stretches use ReadSectors, whose piece
        // size shows in how much arrives before a failure.
        const int error = tellEachStep ? ReadWholeBlock(reader, startSector + handed / s, wanted, s, buffer.get(), &got)
                                       : ReadSectors(reader, startSector + handed / s, static_cast<std::int32_t>(wanted),
                                                     static_cast<std::int32_t>(sectorSize), buffer.get(), &got);
        std::uint64_t bytes = got > 0 ? static_cast<std::uint64_t>(got) * s : 0;
        // Of a short read only whole steps count: the caller goes on from
        // a step boundary by its own rule.
        if (bytes < end - handed) bytes = bytes / step * step;
        // Drops the padding of a last partial sector, so 1024 bytes read for a 1000-byte tail hand
        // on 1000.
        bytes = std::min(bytes, end - handed);
        // Not even one whole step arrived, so the failure lies exactly at handed. A read that
        // brings nothing yet tells no error becomes a read fault; otherwise the caller would take
        // the stretch as complete.
        if (bytes == 0) {
            *failedAt = handed;
            return error != 0 ? error : static_cast<int>(kErrorReadFault);
        }
        int sinkError = 0;
        // A sink that has enough leaves sinkError at 0, so this returns success with *done short
        // of the stretch.
        if (!sink(sinkContext, buffer.get(), static_cast<std::size_t>(bytes), &sinkError)) return sinkError;
        handed += bytes;
        *done += bytes;
        if (progress != nullptr) {
            // This answer goes before a read error from the same block; *failedAt then stays
            // UINT64_MAX.
            const int answer = progress(progressContext, *done, total);
            if (answer != 0) return answer;
        }
        // The good steps in front of the failure have been handed on by now. A short read without
        // an error does not stop here: the loop asks again from the new boundary.
        if (error != 0) {
            *failedAt = handed;
            return error;
        }
    }
    return kErrorSuccess;
}

}  // namespace

int StreamTargetBytes(DiskReader& reader, std::uint32_t sectorSize, std::uint64_t startSector,
                      std::uint64_t byteCount, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                      void* progressContext, std::uint64_t total, std::uint64_t* done, std::uint64_t* failedAt) {
    // With the sector as the step, a failed read loses no whole sector that arrived, and progress
    // comes once per block.
    return StreamStretch(reader, sectorSize, startSector, byteCount, sectorSize, false, sink, sinkContext, progress,
                         progressContext, total, done, failedAt);
}

int StreamTargetRun(DiskReader& reader, std::uint32_t sectorSize, std::uint64_t startSector,
                    std::uint64_t byteCount, std::uint64_t step, FoundDataSink sink, void* sinkContext,
                    FoundPieceProgress progress, void* progressContext, std::uint64_t total, std::uint64_t* done,
                    std::uint64_t* failedAt) {
    // Passing true cuts pieces where the percent moves and selects the whole-block read.
    return StreamStretch(reader, sectorSize, startSector, byteCount, step, true, sink, sinkContext, progress,
                         progressContext, total, done, failedAt);
}

int CopyFoundFile(const FoundDataStream& stream, const std::string& destination, CopyProgressCallback callback,
                  void* userData) {
    auto report = [&](int error) {
        // The answer is ignored because nothing is left to cancel.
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
    // A negative result passes through with neither a closing report nor a removal.
    if (result > 0) {
        // A copy that wrote nothing leaves no file under a real name; one cut
        // short is kept, and the report says how far it got.
        if (state.written == 0) {
            // Closed first, so the file is no longer open when it is removed.
            out.Close();
            (void)RemoveTree(destination);
        }
        // A stream that already reported 100 is not reported again on success. One that made no
        // progress call, as with an empty stretch, still has lastPercent at -1 and gets its
        // closing report here.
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
            // A folder that is already there is fine, so several files can be recovered into one.
            if (error != kErrorSuccess && error != kErrorFileExists && error != kErrorAlreadyExists) return error;
        }
        return copyFile(*record, destinationPath);
    }
    const int error = MakeDirectories(destinationPath);
    if (error != kErrorSuccess && error != kErrorFileExists && error != kErrorAlreadyExists) return error;

    // Records are held by value because the children vector they come from is gone after each
    // round.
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
        // A folder can be reached twice, or through a loop back to its parent. Its directory was
        // made when it was queued, so the second visit leaves that directory in place but lists
        // nothing into it.
        if (!listed.insert(item.record.entryId).second) continue;
        std::vector<ScanLogRecord> children;
        list(item.record, item.level, children);
        for (const ScanLogRecord& child : children) {
            const std::string destination = JoinPath(item.path, SanitizeName(child.Name()));
            if (child.isFolder != 0) {
                const int made = MakeFolderNoFollow(destination);
                if (made != kErrorSuccess) {
                    // Skipping the folder leaves out everything below it, since it is not queued;
                    // its siblings go on.
                    if (progress != nullptr && progress(userData, 100, 100, made, destination) == CancelCode) {
                        return CancelCode;
                    }
                    continue;
                }
                queue.push_back({child, destination, item.level + 1});
                continue;
            }
            // Only a cancel stops the walk. Other copy errors are dropped here, so the function
            // can return success although single files failed.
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
        // The lists are keyed by parent, so the folder is found by looking for its record number
        // among the members.
        for (const auto& [key, members] : store->FolderChildren()) {
            if (std::find(members.begin(), members.end(), record->recordNumber) != members.end()) {
                level = static_cast<int>(FolderKeyLevel(key)) + 1;
                inList = true;
                break;
            }
        }
        if (!inList) {
            int separators = 0;
            // Leaves out the last character, so a trailing slash adds no depth: "/mnt/out/docs/"
            // counts 3, and with a rootDepth of 2 the level is 1. A negative level is raised to 0
            // when the key is made below, before the unsigned cast.
            for (std::size_t i = 0; i + 1 < destinationPath.size(); ++i) separators += destinationPath[i] == '/' ? 1 : 0;
            level = separators - rootDepth;
        }
    }
    return RecoverFoundTree(
        record, destinationPath, level,
        [store](const ScanLogRecord& folder, int folderLevel, std::vector<ScanLogRecord>& children) {
            // Without a store the chosen folder is still made, but stays empty.
            if (store == nullptr) return;
            (void)store->ListChildren(
                MakeFolderKey(static_cast<std::uint32_t>(std::max(folderLevel, 0)), folder.entryId), children);
        },
        copyFile, progress, userData);
}

int ReadFoundFileData(const FoundDataStream& stream, const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath,
                      unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                      void* userData) {
    // Taken before *byteCount is cleared, so an early return reports 0 bytes instead of the
    // buffer's size.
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
        // With nowhere to put bytes the read counts as finished, and the stream is not started.
        if (buffer == nullptr || capacity == 0) {
            if (progress != nullptr) (void)progress(userData, 100, 0);
            return kErrorSuccess;
        }
        state.buffer = buffer;
        state.capacity = capacity;
    }
    const int result = stream(&WritePreview, &state, &ReportPreview, &state);
    if (!state.stoppedByCallback && progress != nullptr) (void)progress(userData, 100, result);
    // Stays 0 when the data went to a preview file.
    if (byteCount != nullptr) *byteCount = state.placed;
    // A stop by the callback also lands here, so a half-written preview is neither left on disk
    // nor returned as a path.
    if (result != kErrorSuccess && !path.empty()) {
        out.Close();
        (void)RemoveTree(path);
        if (previewPath != nullptr) previewPath->clear();
    }
    return result;
}

}  // namespace sl
