#pragma once
// The partition table inside a target (an image of a whole disk, or a disk
// whose partitions the system has not listed): MBR with its extended chain of
// EBRs, or GPT from its primary header or, when that is damaged, from the
// backup at the disk's end. Read over the target's bytes with checked reads;
// chains and entry counts are bounded, GPT headers and entries are checked by
// their CRC32.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteSource.h"
#include "partitions/LostVolumes.h"

namespace sl {

struct PartitionEntry {
    int number = 0;               // 1-4 primary, 5.. logical (MBR); 1.. (GPT)
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;
    std::uint8_t mbrType = 0;     // 0 on GPT
    std::string typeGuid;         // GPT only, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
    std::string name;             // GPT only
    bool logical = false;
    bool foundByBootSector = false;  // no table names it: its boot sector was found
};

enum class PartitionScheme { kNone, kMbr, kGpt };

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::kNone;
    bool fromBackup = false;      // GPT read from its backup header
    std::uint32_t sectorSize = 512;
    std::uint64_t diskSectors = 0;
    std::vector<PartitionEntry> partitions;  // by start sector
    std::vector<std::string> notes;          // what was wrong and skipped
};

const char* PartitionSchemeName(PartitionScheme scheme);

// 0 with the table found (scheme kNone when the target holds none: sector 0 is
// a volume's own boot sector, or no valid table is there); the read error
// when the first sector cannot be read.
int ReadPartitionTable(ByteSource& source, std::uint32_t sectorSize, PartitionTable* table);

// The table, or where there is none (zeroed, deleted), the volumes found by
// their boot sectors at the places tools put them, as a table's partitions
// numbered from 1.
int ReadPartitionsOrFindVolumes(ByteSource& source, std::uint32_t sectorSize, PartitionTable* table);

// The stretches of the disk that no partition covers, as (start, count) in
// sectors, from the first usable sector to the disk's end; gaps of fewer
// than minSectors are left out.
std::vector<std::pair<std::uint64_t, std::uint64_t>> UnpartitionedAreas(const PartitionTable& table,
                                                                        std::uint64_t minSectors);

}  // namespace sl
