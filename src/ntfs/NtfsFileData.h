#pragma once
// Streaming a found NTFS file's data from its cluster runs, for the shared
// copy, preview and folder recovery of scanlog/FoundFileData.h. Shared by the
// NTFS engines, which differ only in where they find a record's runs.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DiskReader.h"
#include "core/IFileRecoveryParse.h"
#include "ntfs/DataRun.h"
#include "ntfs/NtfsVolume.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/ScanLogStore.h"

namespace sl {

// Negative record-helper results mean the file's data cannot be reached.
inline int NtfsStatusAsError(int status) { return status < 0 ? 30 : status; }

// Streams the first size bytes that runs cover: each run in large blocks,
// from a failed read on in 64 KiB pieces (a short one read on). Cluster
// positions count from volume.partitionStart in volume.sectorsPerCluster;
// reads stay inside the volume. Holes read as zeros.
int StreamRunData(DiskReader& reader, const NtfsVolume& volume, const RunList& runs, std::uint64_t size,
                  FoundDataSink sink, void* sinkContext, FoundPieceProgress progress, void* progressContext);

}  // namespace sl
