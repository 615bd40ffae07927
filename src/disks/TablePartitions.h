#pragma once
// Disk-list entries read from a partition table by the program itself: for an
// image of a whole disk, and for a disk whose partitions the system has not
// listed. Each partition becomes a volume entry with the file system found at
// its start; the stretches between them become free areas.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ScanTarget.h"
#include "partitions/PartitionTable.h"
#include "platform/ByteSource.h"

namespace sl {

// The file system name the disk list shows for a partition's first 16 KiB
// ("NTFS", "FAT32", "FAT", "exFAT", "Ext"), empty when none is known.
std::string FileSystemNameAt(ByteSource& source, std::uint64_t byteOffset);

// The entries of a table, in start order, before numbering; free areas only
// where they are longer than minFreeSectors.
std::vector<DiskVolumeInfo> TableEntries(ByteSource& source, const PartitionTable& table, int diskNumber,
                                         std::uint64_t minFreeSectors);

}  // namespace sl
