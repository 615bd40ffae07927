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

// Receives a found file's bytes piece by piece; false stops reading without
// an error (the caller has what it wants).
using FoundDataSink = bool (*)(void* context, const unsigned char* data, std::size_t size, int* error);
using FoundPieceProgress = int (*)(void* context, std::uint64_t done, std::uint64_t total);
// Streams one file's data into a sink: 0, an error, or a progress answer.
using FoundDataStream = std::function<int(FoundDataSink, void*, FoundPieceProgress, void*)>;
// Copies one found file to a destination path.
using FoundCopyFile = std::function<int(const ScanLogRecord&, const std::string&)>;

// Copies into a new file (never over an existing one), reporting to the
// copy callback with scale 100 and once more with 100 and the error at the end.
int CopyFoundFile(const FoundDataStream& stream, const std::string& destination, CopyProgressCallback callback,
                  void* userData);

// A file: makes its folder and copies it. A folder: makes destinationPath and
// copies the found entries below it, breadth first, one folder per level.
// 87 without a record.
int RecoverFoundEntry(ScanLogStore* store, const ScanLogRecord* record, const std::string& destinationPath,
                      int rootDepth, const FoundCopyFile& copyFile);

// The preview read: a preview file in previewFolder for previewable types,
// else at most *byteCount bytes into buffer (*byteCount then says how many).
int ReadFoundFileData(const FoundDataStream& stream, const std::string& previewFolder, const ScanLogRecord& record, std::string* previewPath,
                      unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                      void* userData);

}  // namespace sl
