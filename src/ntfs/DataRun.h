#pragma once
// Run lists of non-resident NTFS attributes: each run is a length in clusters
// and an offset in clusters relative to the run before it, as stored on disk.

#include <cstdint>
#include <vector>

#include "platform/ByteView.h"
#include "platform/Range.h"

namespace sl {

struct DataRun {
    std::uint64_t length = 0;  // clusters; the decoder keeps the low 32 bits
    std::int64_t offset = 0;   // clusters, relative to the previous run
    // No offset field: a hole in a sparse file, read as zeros.
    bool sparse = false;
};

using RunList = std::vector<DataRun>;

// Appends the runs of a non-resident attribute (its bytes from its header on).
// Decoding stops at a zero header byte, a size nibble above 7, a run that
// passes the attribute, or when the attribute or the run list reaches
// bytesPerSector bytes: a run list is read only while it fits one sector.
void DecodeRuns(ByteView attribute, std::int32_t bytesPerSector, RunList* runs);

// Turns relative runs into absolute positions. A run whose position leaves
// the valid range (negative, or overflowing) is marked invalid.
// pos is the absolute first sector on the device, size the sectors.
struct RunExtent : Range {
    bool sparse = false;
    bool valid = true;
};

// Places runs one after the other: partitionStart and sectorsPerCluster put
// cluster 0 and size each cluster.
class RunCursor {
public:
    RunCursor(std::uint64_t partitionStart, std::uint32_t sectorsPerCluster)
        : partitionStart_(partitionStart), sectorsPerCluster_(sectorsPerCluster) {}
    RunExtent Next(const DataRun& run);

private:
    std::uint64_t partitionStart_;
    std::uint32_t sectorsPerCluster_;
    std::int64_t position_ = 0;
    bool positionValid_ = true;
};

std::vector<RunExtent> ResolveRuns(const RunList& runs, std::uint64_t partitionStart,
                                   std::uint32_t sectorsPerCluster);

}  // namespace sl
