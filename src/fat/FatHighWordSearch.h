#pragma once
// Deleting a file on FAT32 clears the high word of its first cluster. The
// word is guessed back by trying 0, 1, ..., 256 until the candidate cluster
// starts like the entry: a folder with its "." and ".." entries, a file with
// the signature of its extension.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/DiskReader.h"
#include "signature/Signatures.h"

namespace sl {

inline constexpr std::uint32_t kMaxClearedHighWord = 256;

enum class ClusterProbe { kRead, kUnreadable, kOutside };

// Reads the first sector of a cluster into sector (its size is the volume's
// sector size) and gives its absolute sector on the device; kOutside when the
// cluster lies outside the volume, which ends the search.
using ClusterFirstSector =
    std::function<ClusterProbe(std::uint32_t cluster, std::vector<unsigned char>& sector, std::uint64_t* deviceSector)>;

// The first cluster (high word << 16 | low) whose first sector fits, or low
// itself when none does. A file without an extension is never searched.
std::uint32_t FindClearedHighWord(DiskReader& reader, SignatureContext& signatures, std::uint32_t sectorSize,
                                  std::uint16_t low, bool isFolder, std::string_view extension,
                                  const ClusterFirstSector& readFirstSector);

}  // namespace sl
