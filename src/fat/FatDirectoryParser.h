#pragma once
// Directory bytes into the entries they list: short and long names, folders
// and files (files only with the archive bit), the folder's own "." and ".."
// left out. A long name cut at a sector's end is handed back as a tail, and
// joined with the sector that carries it on, whichever of the two is met
// first. Nothing here reads the target or knows where a sector lies on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scanlog/SweepState.h"
#include "platform/ByteView.h"
#include "signature/FatDirectorySectors.h"

namespace sl {

// What a swept sector is to the formatted-FAT rebuild, from its bytes alone
// (asked of every sector the sweep offers).
enum class FatSweepSector { kNone, kFolderStart, kDirectory };
inline FatSweepSector ClassifyFatSweepSector(const ByteView& sector) {
    if (IsFolderStartSector(sector.data(), sector.size())) return FatSweepSector::kFolderStart;
    if (IsDirectorySector(sector.data(), sector.size())) return FatSweepSector::kDirectory;
    return FatSweepSector::kNone;
}

// Directory bytes lying in consecutive sectors: bytes[0] is at firstOffset
// of firstSector.
struct FatDirectoryBytes {
    ByteView bytes;
    std::uint64_t firstSector = 0;
    std::size_t firstOffset = 0;
};

struct FatFoundEntry {
    ByteView entry;  // the short entry, inside the parsed bytes
    std::string name;
    std::uint64_t sector = 0;  // the sector holding the short entry
    bool isFolder = false;
};

// A long name whose entries go on past the parsed bytes.
struct FatLongNameTail {
    std::uint8_t checksum = 0;
    std::uint64_t firstSector = 0;  // where bytes[0] lies
    std::size_t firstOffset = 0;
    std::uint64_t lastSector = 0;  // the last sector of the parsed bytes
    std::vector<unsigned char> bytes;  // from the long name's first entry to the end
};

struct FatParsedDirectory {
    std::vector<FatFoundEntry> entries;  // in directory order
    std::optional<FatLongNameTail> tail;
};

// Walks the entries up to the first that ends the directory; implausible
// entries are skipped and drop a long name being gathered.
FatParsedDirectory ParseFatDirectory(const FatDirectoryBytes& bytes, std::uint32_t sectorSize);

// Where parsed bytes belong, as the caller placed them: carried with a tail
// so that its continuation is parsed the same way.
struct FatDirectoryPlace {
    int geometry = -1;
    std::uint32_t dir = 0;          // the folder the entries belong to
    std::uint64_t dirSector = 0;    // where the folder's cluster was met
};

// Directory sectors that could not be placed yet and long-name tails waiting
// for the sector after them.
class FatLongNameJoiner {
public:
    // A tail joined with the sector that continues it: parse bytes as the
    // tail's place says (its folder is already decided).
    struct Joined {
        std::vector<unsigned char> bytes;
        std::uint64_t firstSector = 0;
        std::size_t firstOffset = 0;
        FatDirectoryPlace place;
        FatDirectoryBytes View() const { return {ByteView(bytes.data(), bytes.size()), firstSector, firstOffset}; }
    };

    // Whether a sector's first entry carries on a tail's long name: a
    // long-name entry with its checksum, a deleted entry, or a short entry
    // whose name has its checksum.
    static bool Continues(const FatLongNameTail& tail, ByteView sector);

    void Clear();
    void KeepOrphan(std::uint64_t sectorNumber, ByteView sector);
    // The tail waiting at the sector before this one, joined with it, when
    // this sector continues it (the tail stops waiting).
    std::optional<Joined> JoinWaiting(ByteView sector, std::uint64_t sectorNumber);
    // The tail joined with the orphan sector after it when that continues it
    // (the orphan is used up); else the tail waits for that sector.
    std::optional<Joined> JoinNext(FatLongNameTail tail, const FatDirectoryPlace& place);
    void DropTails() { tails_.clear(); }
    // Each orphan not used up yet, in sector order, used up as it is visited
    // (visit may join later orphans); then all are dropped.
    template <typename Visit>
    void TakeOrphans(Visit visit) {
        for (auto& [sectorNumber, orphan] : orphans_) {
            if (orphan.consumed) continue;
            orphan.consumed = true;
            visit(sectorNumber, ByteView(orphan.bytes.data(), orphan.bytes.size()));
        }
        orphans_.clear();
    }
    void DropOrphans() { orphans_.clear(); }

    // What a continued scan starts from; Load fails on bytes no Save wrote.
    void Save(SweepStateWriter& out) const;
    bool Load(SweepStateReader& in);

private:
    struct Waiting {
        FatLongNameTail tail;
        FatDirectoryPlace place;
    };
    struct Orphan {
        bool consumed = false;
        std::vector<unsigned char> bytes;
    };
    static Joined Join(const Waiting& waiting, ByteView sector);

    std::map<std::uint64_t, Waiting> tails_;  // by the tail's last sector
    std::map<std::uint64_t, Orphan> orphans_;
};

}  // namespace sl
