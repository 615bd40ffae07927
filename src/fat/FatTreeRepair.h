#pragma once
// The folder tree of a formatted FAT volume rebuilt from what the directory
// sectors said: the folder entries met (each names its parent), the files
// written and the folders they lie in. Every folder on the path of a file is
// kept; one whose own entry was never met becomes "LostFolder<cluster>";
// parents that lead round in a circle are cut; each folder's children are
// filed under its depth in the rebuilt tree.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "scanlog/SweepState.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanLogStore.h"

namespace sl {

// A folder's parent read off the target (its ".." entry, else the root),
// under the geometry it was found with; false when its place cannot be read.
using FatParentLookup = std::function<bool(std::uint32_t cluster, int geometry, std::uint32_t* parent)>;

class FatRepairedTree {
public:
    struct Folder {
        ScanLogRecord record;  // its entry's record, or a lost folder's
        std::uint32_t cluster = 0;
        std::uint32_t parent = 0;
    };
    struct File {
        std::uint32_t recordNumber = 0;
        std::uint32_t cluster = 0;
        std::uint32_t dir = 0;
    };

    std::vector<Folder> folders;  // by cluster
    std::vector<File> files;      // in the order written

    // The key a folder's children are filed under.
    FolderKey KeyOf(std::uint32_t folder);

private:
    friend class FatFolderTree;
    struct Needed {
        int geometry = -1;
        bool placed = false;  // parent worked out
        std::uint32_t parent = 0;
    };
    // A folder's depth below the root (its parents are placed and free of loops).
    std::uint32_t LevelOf(std::uint32_t cluster);

    std::uint32_t root_ = 0;
    std::map<std::uint32_t, Needed> needed_;
    std::unordered_map<std::uint32_t, std::uint32_t> levels_;
};

class FatFolderTree {
public:
    explicit FatFolderTree(FatParentLookup lookup) : lookup_(std::move(lookup)) {}

    void Clear();
    // The root folder's cluster (FAT32's from the boot sector; 0 the root area).
    void SetRootCluster(std::uint32_t cluster) { root_ = cluster; }
    // A folder entry met in folder parent; a later entry of the same cluster replaces it.
    void AddFolder(std::uint32_t cluster, const ScanLogRecord& record, std::uint32_t parent, int geometry);
    // A file written to the log in folder dir, found under geometry: dir and
    // the folders above it are needed.
    void AddFile(std::uint32_t recordNumber, std::uint32_t cluster, std::uint32_t dir, int geometry);
    // The tree of every needed folder whose place can be read; folders met
    // and files added so far are handed over.
    FatRepairedTree Finish(std::uint16_t rootLabel);

    // What a continued scan starts from; Load fails on bytes no Save wrote.
    void Save(SweepStateWriter& out) const;
    bool Load(SweepStateReader& in);

private:
    struct SeenFolder {
        ScanLogRecord record;
        std::uint32_t parent = 0;
        int geometry = -1;
    };
    using Needed = FatRepairedTree::Needed;

    bool IsFolderCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster != root_; }
    std::uint32_t ParentFor(std::uint32_t cluster, int geometry, bool* known);
    void MarkNeeded(std::uint32_t dir, int geometry);
    void PlaceNeeded();
    void BreakParentLoops();

    FatParentLookup lookup_;
    std::uint32_t root_ = 0;
    std::unordered_map<std::uint32_t, SeenFolder> seen_;
    std::map<std::uint32_t, Needed> needed_;
    std::vector<FatRepairedTree::File> files_;
};

}  // namespace sl
