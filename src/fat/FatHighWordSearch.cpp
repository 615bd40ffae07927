#include "fat/FatHighWordSearch.h"

#include <vector>

#include "platform/ByteView.h"
#include "platform/Errors.h"

namespace sl {

std::uint32_t FindClearedHighWord(DiskReader& reader, SignatureContext& signatures, std::uint16_t low, bool isFolder,
                                  std::string_view extension, const ClusterSectorLookup& firstSectorOf) {
    if (!isFolder && extension.empty()) return low;
    const std::uint32_t sectorSize = reader.sectorSize;
    std::vector<unsigned char> sector(sectorSize);
    for (std::uint32_t high = 0; high <= kMaxClearedHighWord; ++high) {
        const std::uint32_t cluster = (high << 16) | low;
        if (cluster < 2) continue;
        std::uint64_t at = 0;
        if (!firstSectorOf(cluster, &at) || at >= reader.sectorCount) break;
        std::int32_t got = 0;
        if (ReadSectors(reader, at, 1, static_cast<std::int32_t>(sectorSize), sector.data(), &got) != kErrorSuccess ||
            got != 1) {
            continue;
        }
        const ByteView bytes(sector.data(), sector.size());
        if (isFolder) {
            if (bytes.Matches(0, ". ") && bytes.Matches(32, "..")) return cluster;
        } else if (MatchesSignature(signatures, sector.data(), sector.size(), extension, reader, sectorSize, at)) {
            return cluster;
        }
    }
    return low;
}

}  // namespace sl
