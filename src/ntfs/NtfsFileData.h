#pragma once
// Getting a found NTFS file's data out: streaming its cluster runs, copying it
// into a new file, reading it for the preview, and recovering a found folder
// with everything listed below it. Shared by the NTFS engines, which differ
// only in where they find a record's runs and volume.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DiskReader.h"
#include "core/IFileRecoveryParse.h"
#include "ntfs/DataRun.h"
#include "ntfs/NtfsVolume.h"
#include "scanlog/ScanLogStore.h"

namespace sl {

// Receives a found file's bytes piece by piece; false stops reading without
// an error (the caller has what it wants).
using NtfsDataSink = bool (*)(void* context, const unsigned char* data, std::size_t size, int* error);
using NtfsPieceProgress = int (*)(void* context, std::uint64_t done, std::uint64_t total);
// Streams one file's data into a sink: 0, an error, or a progress answer.
using NtfsDataStream = std::function<int(NtfsDataSink, void*, NtfsPieceProgress, void*)>;
// Copies one found file to a destination path.
using NtfsCopyFile = std::function<int(const ScanLogRecord&, const std::string&)>;

// Negative record-helper results mean the file's data cannot be reached.
inline int NtfsStatusAsError(int status) { return status < 0 ? 30 : status; }

// Streams the first size bytes that runs cover, in 64 KiB pieces. Cluster
// positions count from volume.partitionStart in volume.sectorsPerCluster;
// reads stay inside the volume. Holes read as zeros.
int StreamRunData(DiskReader& reader, const NtfsVolume& volume, const RunList& runs, std::uint64_t size,
                  NtfsDataSink sink, void* sinkContext, NtfsPieceProgress progress, void* progressContext);

// Copies into a new file (never over an existing one), reporting to the
// copy callback with scale 100 and once more with 100 and the error at the end.
int CopyFoundFile(const NtfsDataStream& stream, const std::string& destination, CopyProgressCallback callback,
                  void* userData);

// A file: makes its folder and copies it. A folder: makes destinationPath and
// copies the found entries below it, breadth first, one folder per level.
// 87 without a record.
int RecoverFoundEntry(ScanLogStore* store, const ScanLogRecord* record, const std::string& destinationPath,
                      int rootDepth, const NtfsCopyFile& copyFile);

// The preview read: a preview file for previewable types, else at most
// *byteCount bytes into buffer (*byteCount then says how many).
int ReadFoundFileData(const NtfsDataStream& stream, const ScanLogRecord& record, std::string* previewPath,
                      unsigned char* buffer, std::uint32_t* byteCount, ReadProgressCallback progress,
                      void* userData);

}  // namespace sl
