#pragma once
// A file found by the formatted-FAT rebuild, copied out as a run of
// consecutive clusters from its first cluster: the allocation table is gone,
// so the run is all there is. The record carries its geometry (cluster size,
// data start, volume start).

#include "fat/FatClusterReads.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

// Streams the record's size in bytes into sink, in one run of clusters
// where the target allows, reporting after each cluster where the percent
// moves: 0, an error, or a non-zero progress answer.
int StreamFatClusters(FatTargetReads& reads, const ScanLogRecord& record, FoundDataSink sink, void* sinkContext,
                      FoundPieceProgress progress, void* progressContext);

// The same as the shared copy and preview code takes it (reads must outlive it).
FoundDataStream FatClusterStream(FatTargetReads& reads, const ScanLogRecord& record);

}  // namespace sl
