/*
 * Tries candidate first clusters in rising order, reads one sector of each through the caller's
 * callback and tests it as a folder start or against the extension's signature.
 */
#include "fat/FatHighWordSearch.h"

#include "platform/ByteView.h"

namespace sl {

std::uint32_t FindClearedHighWord(DiskReader& reader, SignatureContext& signatures, std::uint32_t sectorSize,
                                  std::uint16_t low, bool isFolder, std::string_view extension,
                                  const ClusterFirstSector& readFirstSector) {
    if (!isFolder && extension.empty()) return low;
    std::vector<unsigned char> sector(sectorSize);
    for (std::uint32_t high = 0; high <= kMaxClearedHighWord; ++high) {
        // With low 5 the candidates are 5, 65541, 131077 and so on, 65536 apart.
        const std::uint32_t cluster = (high << 16) | low;
        if (cluster < 2) continue;
        std::uint64_t at = 0;
        const ClusterProbe probe = readFirstSector(cluster, sector, &at);
        // Candidates only rise, so once one lies outside the later ones do too, while an
        // unreadable one says nothing about the next.
        if (probe == ClusterProbe::kOutside) break;
        if (probe == ClusterProbe::kUnreadable) continue;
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
