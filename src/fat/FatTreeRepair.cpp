/*
 * Rebuilds a folder tree from folders and files met in no fixed order. While a sweep runs, folders
 * are recorded with their claimed parents and each file marks the folders above it as needed.
 * Finish then settles every needed folder's parent, cuts circles and hands the result over as a
 * repaired tree, which works out folder levels on demand. Save and Load carry the collecting state
 * across a break in the sweep.
 */
#include "fat/FatTreeRepair.h"

#include <array>
#include <map>
#include <string>

namespace sl {

namespace {

// A FAT path of 260 characters is never more than 130 folders deep.
constexpr int kMaxFolderDepth = 256;

}  // namespace

FolderKey FatRepairedTree::KeyOf(std::uint32_t folder) { return MakeFolderKey(LevelOf(folder), folder); }

// Climbs until it meets a known level or the end of the tree, then numbers the path from the top
// down and remembers each level. For 9 under 7 under 5 under the root, the path is 9, 7, 5 and
// they get 3, 2 and 1. The climb has no step limit, so the parents must be free of loops.
std::uint32_t FatRepairedTree::LevelOf(std::uint32_t cluster) {
    std::vector<std::uint32_t> path;
    std::uint32_t at = cluster;
    std::uint32_t base = 0;
    for (;;) {
        const auto known = levels_.find(at);
        if (known != levels_.end()) {
            base = known->second;
            break;
        }
        const auto needed = needed_.find(at);
        if (needed == needed_.end()) {
            base = 0;  // the root (or a folder outside the tree)
            break;
        }
        path.push_back(at);
        // A folder without a settled parent ends the climb and counts as level 1.
        if (!needed->second.placed) break;
        at = needed->second.parent;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) levels_.emplace(*it, ++base);
    if (cluster == root_) return 0;
    const auto level = levels_.find(cluster);
    return level != levels_.end() ? level->second : base;
}

void FatFolderTree::Clear() {
    root_ = 0;
    seen_.clear();
    needed_.clear();
    files_.clear();
}

// Load reads the same fields in the same order, so the two must change together.
void FatFolderTree::Save(SweepStateWriter& out) const {
    out.U32(root_);
    // In cluster order: the same bytes for the same tree.
    std::map<std::uint32_t, const SeenFolder*> seen;
    for (const auto& [cluster, folder] : seen_) seen.emplace(cluster, &folder);
    out.U64(seen.size());
    for (const auto& [cluster, folder] : seen) {
        out.U32(cluster);
        std::array<unsigned char, kScanLogRecordBytes> record{};
        EncodeRecord(folder->record, record.data());
        out.Bytes(ByteView(record.data(), record.size()));
        out.U32(folder->parent);
        out.I32(folder->geometry);
    }
    out.U64(needed_.size());
    for (const auto& [cluster, needed] : needed_) {
        out.U32(cluster);
        out.I32(needed.geometry);
        out.U8(needed.placed ? 1 : 0);
        out.U32(needed.parent);
    }
    out.U64(files_.size());
    for (const FatRepairedTree::File& file : files_) {
        out.U32(file.recordNumber);
        out.U32(file.cluster);
        out.U32(file.dir);
    }
}

bool FatFolderTree::Load(SweepStateReader& in) {
    Clear();
    root_ = in.U32();
    const std::size_t seen = in.Count(16 + kScanLogRecordBytes);
    for (std::size_t i = 0; i < seen && in.Ok(); ++i) {
        const std::uint32_t cluster = in.U32();
        const std::vector<unsigned char> record = in.Bytes();
        // DecodeRecord gets a bare pointer and cannot see the length, so it is checked first.
        if (record.size() != kScanLogRecordBytes) {
            in.Fail();
            break;
        }
        SeenFolder folder{DecodeRecord(record.data()), 0, -1};
        folder.parent = in.U32();
        folder.geometry = in.I32();
        seen_[cluster] = folder;
    }
    // Matches what Save writes for each: cluster 4, geometry 4, placed 1 and parent 4 bytes.
    const std::size_t needed = in.Count(13);
    for (std::size_t i = 0; i < needed && in.Ok(); ++i) {
        const std::uint32_t cluster = in.U32();
        Needed n;
        n.geometry = in.I32();
        n.placed = in.U8() != 0;
        n.parent = in.U32();
        needed_[cluster] = n;
    }
    const std::size_t files = in.Count(12);
    files_.reserve(files);
    for (std::size_t i = 0; i < files && in.Ok(); ++i) {
        FatRepairedTree::File file;
        file.recordNumber = in.U32();
        file.cluster = in.U32();
        file.dir = in.U32();
        files_.push_back(file);
    }
    // A failed load leaves an empty tree, not a half-filled one.
    if (!in.Ok()) Clear();
    return in.Ok();
}

void FatFolderTree::AddFolder(std::uint32_t cluster, const ScanLogRecord& record, std::uint32_t parent, int geometry) {
    // A later record for the same cluster replaces the earlier one.
    seen_[cluster] = SeenFolder{record, parent, geometry};
}

void FatFolderTree::AddFile(std::uint32_t recordNumber, std::uint32_t cluster, std::uint32_t dir, int geometry) {
    files_.push_back({recordNumber, cluster, dir});
    MarkNeeded(dir, geometry);
}

// A parent recorded from a directory entry wins over the lookup. The callers use the result only
// when known is set.
std::uint32_t FatFolderTree::ParentFor(std::uint32_t cluster, int geometry, bool* known) {
    const auto seen = seen_.find(cluster);
    if (seen != seen_.end()) {
        *known = true;
        return seen->second.parent;
    }
    std::uint32_t parent = root_;
    *known = lookup_(cluster, geometry, &parent);
    return parent;
}

void FatFolderTree::MarkNeeded(std::uint32_t dir, int geometry) {
    std::uint32_t at = dir;
    for (int steps = 0; IsFolderCluster(at) && steps < kMaxFolderDepth; ++steps) {
        // A folder already marked had its parents followed then, so the climb can stop; this also
        // ends a circle.
        if (!needed_.emplace(at, Needed{geometry, false, 0}).second) return;
        const auto seen = seen_.find(at);
        // The folder's own geometry, where it has one, is the better guide for reading its parent.
        if (seen != seen_.end() && seen->second.geometry >= 0) geometry = seen->second.geometry;
        bool known = false;
        const std::uint32_t parent = ParentFor(at, geometry, &known);
        if (!known || parent == at) return;
        at = parent;
    }
}

void FatFolderTree::PlaceNeeded() {
    // Every needed folder's parent first: a parent that only a later entry
    // named is needed too.
    std::vector<std::uint32_t> work;
    for (const auto& [cluster, needed] : needed_) work.push_back(cluster);
    while (!work.empty()) {
        const std::uint32_t cluster = work.back();
        work.pop_back();
        Needed& needed = needed_[cluster];
        if (needed.placed) continue;
        const int geometry = needed.geometry;
        bool known = false;
        std::uint32_t parent = ParentFor(cluster, geometry, &known);
        if (!known) continue;  // its place cannot be read: left out
        // A folder named as its own parent would be a circle of one, so it goes under the root.
        if (parent == cluster) parent = root_;
        needed.placed = true;
        needed.parent = parent;
        // A parent is queued only when it is newly added, so the work list runs dry.
        if (IsFolderCluster(parent) && needed_.emplace(parent, Needed{geometry, false, 0}).second) {
            work.push_back(parent);
        }
    }
}

// Follows parents from each folder and marks the walk. For 5 in 7, 7 in 9 and 9 in 5, the walk is
// 5, 7, 9 and then meets 5 again; the last one walked, 9, gets the root as its parent, which
// leaves 7 under 9 and 5 under 7. Only that one link changes.
void FatFolderTree::BreakParentLoops() {
    // The first folder met of each circle moves to the root.
    std::unordered_map<std::uint32_t, int> state;  // 1 on the current walk, 2 done
    for (auto& [cluster, needed] : needed_) {
        std::vector<std::uint32_t> walk;
        std::uint32_t at = cluster;
        for (;;) {
            const auto it = needed_.find(at);
            if (it == needed_.end() || !it->second.placed) break;
            int& mark = state[at];
            // An earlier walk has already dealt with everything above this folder.
            if (mark == 2) break;
            if (mark == 1) {
                needed_[walk.back()].parent = root_;
                break;
            }
            mark = 1;
            walk.push_back(at);
            at = it->second.parent;
        }
        // Marked only after the walk ends, since 1 must mean the current walk alone.
        for (const std::uint32_t done : walk) state[done] = 2;
    }
}

// Parents are settled before circles are sought, because the search follows settled parents only;
// levels can be asked for only after both. The collected files and needed folders move into the
// result, so the collector is left without them.
FatRepairedTree FatFolderTree::Finish(std::uint16_t rootLabel) {
    PlaceNeeded();
    BreakParentLoops();
    FatRepairedTree tree;
    for (const auto& [cluster, needed] : needed_) {
        if (!needed.placed) continue;
        FatRepairedTree::Folder folder;
        const auto seen = seen_.find(cluster);
        if (seen != seen_.end()) {
            folder.record = seen->second.record;
        } else {
            // No directory entry was met for this folder, so a record is made up from its cluster
            // number: cluster 812 becomes "LostFolder812".
            folder.record.rootLabel = rootLabel;
            folder.record.engineKind = kEngineProfessionalFat;
            folder.record.isFolder = 1;
            folder.record.entryId = cluster;
            folder.record.SetName("LostFolder" + std::to_string(cluster));
        }
        folder.record.headerValid = 1;
        folder.cluster = cluster;
        folder.parent = needed.parent;
        tree.folders.push_back(std::move(folder));
    }
    tree.files.swap(files_);
    tree.root_ = root_;
    // Moved only after the loop above has read it; the tree needs it for its levels.
    tree.needed_.swap(needed_);
    seen_.clear();
    return tree;
}

}  // namespace sl
