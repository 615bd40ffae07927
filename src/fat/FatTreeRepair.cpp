// The rebuilt tree made whole: orphaned sectors parsed, folders written at
// their depths, and parent loops broken.

#include "fat/FatRebuildState.h"

namespace sl {

using namespace fat;
using namespace fat_rebuild;

void CProfessionalFatRecovery::State::ParseOrphans() {
    if (geometries.empty()) {
        orphanSectors.clear();  // nothing in them could ever be placed
        return;
    }
    for (auto& [sectorNumber, orphan] : orphanSectors) {
        if (orphan.consumed) continue;
        orphan.consumed = true;
        const unsigned char* bytes = orphan.bytes.data();
        if (JoinWaitingTail(bytes, sectorNumber)) continue;
        int g = -1;
        std::uint32_t cluster = 0;
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            if (StartsCluster(static_cast<int>(i), sectorNumber, &cluster)) {
                g = static_cast<int>(i);
                dirRunOrphan = {g, cluster, sectorNumber};
                break;
            }
        }
        if (g < 0 && dirRunOrphan.geometry >= 0 && sectorNumber >= dirRunOrphan.sector &&
            sectorNumber - dirRunOrphan.sector < ClusterLength(dirRunOrphan.geometry, dirRunOrphan.cluster)) {
            g = dirRunOrphan.geometry;
            cluster = dirRunOrphan.cluster;
        }
        if (g < 0) {
            g = NearestGeometryBelow(sectorNumber);
            std::uint64_t start = 0;
            if (g < 0 || !ClusterOf(g, sectorNumber, &cluster, &start)) continue;
        }
        ParseAndJoin(SectorJob(bytes, sectorNumber, g, cluster));
    }
    orphanSectors.clear();
}

void CProfessionalFatRecovery::State::WriteFolders() {
    // Work out every needed folder's parent first: a parent that only a
    // later entry named is needed too.
    std::vector<std::uint32_t> work;
    for (const auto& [cluster, needed] : neededFolders) work.push_back(cluster);
    while (!work.empty()) {
        const std::uint32_t cluster = work.back();
        work.pop_back();
        Needed& needed = neededFolders[cluster];
        if (needed.placed) continue;
        const int g = needed.geometry;
        bool known = false;
        std::uint32_t parent = ParentFor(cluster, g, &known);
        if (!known) continue;  // its place cannot be read: left out
        if (parent == cluster) parent = rootCluster;
        needed.placed = true;
        needed.parent = parent;
        if (IsFolderCluster(parent) && neededFolders.emplace(parent, Needed{g, false, 0}).second) {
            work.push_back(parent);
        }
    }
    BreakParentLoops();
    std::unordered_map<std::uint32_t, std::uint32_t> levels;
    for (const auto& [cluster, needed] : neededFolders) {
        if (!needed.placed) continue;
        ScanLogRecord record;
        const auto seen = seenFolders.find(cluster);
        if (seen != seenFolders.end()) {
            record = seen->second.record;
        } else {
            record.rootLabel = target.rootLabel;
            record.engineKind = kEngineProfessionalFat;
            record.isFolder = 1;
            record.entryId = cluster;
            record.SetName("LostFolder" + std::to_string(cluster));
        }
        record.headerValid = 1;
        store->AddRecord(record);
        store->AddChild(MakeFolderKey(LevelOf(needed.parent, &levels), needed.parent), record.recordNumber, cluster,
                        record.name.data());
    }
    for (const WrittenFile& file : writtenFiles) {
        store->AddChild(MakeFolderKey(LevelOf(file.dir, &levels), file.dir), file.recordNumber, file.cluster,
                        nullptr);
    }
    writtenFiles.clear();
}

void CProfessionalFatRecovery::State::BreakParentLoops() {
    std::unordered_map<std::uint32_t, int> state;  // 1 on the current walk, 2 done
    for (auto& [cluster, needed] : neededFolders) {
        std::vector<std::uint32_t> walk;
        std::uint32_t at = cluster;
        for (;;) {
            const auto it = neededFolders.find(at);
            if (it == neededFolders.end() || !it->second.placed) break;
            int& mark = state[at];
            if (mark == 2) break;
            if (mark == 1) {
                neededFolders[walk.back()].parent = rootCluster;
                break;
            }
            mark = 1;
            walk.push_back(at);
            at = it->second.parent;
        }
        for (const std::uint32_t done : walk) state[done] = 2;
    }
}

}  // namespace sl
