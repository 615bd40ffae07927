#pragma once
// exFAT directory entry sets (a file entry, its stream extension and its name
// entries), read from a folder's bytes whether in use or deleted, and the
// reading of a cluster chain.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ByteView.h"

namespace sl {

class ExfatVolumeReader;

struct ExfatEntrySet {
    std::size_t offset = 0;          // of the file entry in the folder's bytes
    std::size_t streamOffset = 0;    // of the stream extension entry
    bool inUse = false;              // the file entry's in-use bit
    bool isFolder = false;
    bool noFatChain = false;
    std::uint16_t attributes = 0;
    std::string name;                // UTF-8
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t validDataLength = 0;
    std::uint64_t creationTime = 0;  // FILETIME, 0 when invalid
    std::uint64_t modifyTime = 0;
    std::uint64_t accessTime = 0;
};

// The set checksum over count entries from the file entry, with every entry's
// in-use bit taken as set: deleting clears those bits and keeps the checksum.
std::uint16_t ExfatSetChecksum(ByteView set, std::size_t entryCount);

// A timestamp (DOS date and time in 32 bits) with its 10-millisecond count
// and its UTC offset byte: UTC where the offset is given, as it stands where
// not. False when a field is out of range.
bool ExfatTimeToFileTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset, std::uint64_t* fileTime);

// Every entry set of a folder's bytes whose checksum holds, in order; a
// live set's bytes can no longer be read as a deleted one. Stops at the end
// of directory entry. A set whose checksum fails is skipped entry by entry.
std::vector<ExfatEntrySet> ParseExfatEntrySets(ByteView folder);

// The bytes of a chain from first: contiguous clusters when noFatChain,
// else along the FAT, going on to the next cluster where an entry is free (a
// deleted file's cleared chain). length 0 reads to the chain's end; at most
// maxBytes in any case, each cluster once.
void ReadChain(ExfatVolumeReader& volume, std::uint32_t first, std::uint64_t length, bool noFatChain,
               std::uint64_t maxBytes, std::vector<unsigned char>* out);

// The clusters of the same chain, for copying a file; false when the chain
// leaves the heap before length is covered.
bool ChainClusters(ExfatVolumeReader& volume, std::uint32_t first, std::uint64_t length, bool noFatChain,
                   std::vector<std::uint32_t>* clusters);

}  // namespace sl
