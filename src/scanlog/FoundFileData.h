#pragma once
// Getting a found file's data out, whatever engine found it: copying it into a
// new file, reading it for the preview, and recovering a found folder with
// everything listed below it. An engine only says how to stream a record's
// bytes.

#include <cstdint>
#include <functional>
#include <string>

#include "core/IFileRecoveryParse.h"
#include "scanlog/ScanLogStore.h"

namespace sl {

struct DiskReader;

// Receives a found file's bytes piece by piece; false stops reading without
// an error (the caller has what it wants).
using FoundDataSink = bool (*)(void* context, const unsigned char* data, std::size_t size, int* error);
using FoundPieceProgress = int (*)(void* context, std::uint64_t done, std::uint64_t total);
// Streams one file's data into a sink: 0, an error, or a progress answer.
using FoundDataStream = std::function<int(FoundDataSink, void*, FoundPieceProgress, void*)>;
// Copies one found file to a destination path.
using FoundCopyFile = std::function<int(const ScanLogRecord&, const std::string&)>;

// Hands byteCount bytes of the target, from startSector on, to sink in
// large blocks; where sink is CopyFoundFile's new file and the target a
// plain file, the bytes go file to file inside the kernel instead. *done
// (the file's bytes so far) moves on and progress gets (*done, total) after
// each block. The stretch must lie within the reader's sectors. A failed
// read first hands on the whole sectors that arrived, sets *failedAt to how
// far into the stretch it failed (else it stays UINT64_MAX) and returns the
// read's error; a sink's error or a progress answer is returned as it is
// (0, with *done short of the stretch, when the sink stopped without one).
int StreamTargetBytes(DiskReader& reader, std::uint32_t sectorSize, std::uint64_t startSector,
                      std::uint64_t byteCount, FoundDataSink sink, void* sinkContext, FoundPieceProgress progress,
                      void* progressContext, std::uint64_t total, std::uint64_t* done, std::uint64_t* failedAt);

// The same for one contiguous run of a file-system engine's file, whose
// copy goes cluster by cluster (or piece by piece): step is that unit in
// bytes, a multiple of sectorSize. Blocks hold whole steps; a failed or
// short read hands on only the whole steps that arrived and sets *failedAt
// to the step boundary where the engine's own rule takes over. Progress
// comes after the file's first step, after a step wherever the file's whole
// percent moves, and after every block, so a file of up to 100 steps is
// told after each one; cancelling takes effect within one block.
int StreamTargetRun(DiskReader& reader, std::uint32_t sectorSize, std::uint64_t startSector,
                    std::uint64_t byteCount, std::uint64_t step, FoundDataSink sink, void* sinkContext,
                    FoundPieceProgress progress, void* progressContext, std::uint64_t total, std::uint64_t* done,
                    std::uint64_t* failedAt);

// Copies into a new file (never over an existing one), reporting to the
// copy callback with scale 100 and once more with 100 and the error at the end.
int CopyFoundFile(const FoundDataStream& stream, const std::string& destination, CopyProgressCallback callback,
                  void* userData);

// Appends the found entries that lie directly in a folder record; level is
// the one its children are filed at.
using FoundListChildren =
    std::function<void(const ScanLogRecord& folder, int level, std::vector<ScanLogRecord>& children)>;

// A file: makes its folder and copies it. A folder found at level - 1: makes
// destinationPath and copies everything below it breadth first, each folder
// once (by its entry id, so a loop is copied once). Sub-folders are made
// without following links; one that cannot be made is reported through the
// copy callback and skipped. 87 without a record.
int RecoverFoundTree(const ScanLogRecord* record, const std::string& destinationPath, int level,
                     const FoundListChildren& list, const FoundCopyFile& copyFile, CopyProgressCallback progress,
                     void* userData);

// The same for an engine whose scan log files each folder's children under
// its level and entry id; where the chosen folder lies in no list, the depth
// of the destination below rootDepth stands in for its level.
int RecoverFoundEntry(ScanLogStore* store, const ScanLogRecord* record, const std::string& destinationPath,
                      int rootDepth, const FoundCopyFile& copyFile, CopyProgressCallback progress, void* userData);

// The preview read: a preview file in previewFolder for previewable types,
// else at most *byteCount bytes into buffer (*byteCount then says how many).
int ReadFoundFileData(const FoundDataStream& stream, const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath,
                      unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                      void* userData);

}  // namespace sl
