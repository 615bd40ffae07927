#pragma once
// The map of a rescue copy: which byte ranges of the source are copied, bad,
// or still to be tried. It is kept beside the image as IMAGE.map in GNU
// ddrescue's mapfile format (comment lines, a current position/status line,
// then "pos size status" lines in hex), so that people and ddrescue's own
// tools can read it, and so that an interrupted copy can go on.

#include <cstdint>
#include <map>
#include <string>

#include "platform/Range.h"

namespace sl {

// The map's byte ranges are Range values (platform/Range.h).

// The states of ddrescue's mapfile, by their characters.
enum class RescueState : char {
    kNonTried = '?',
    kNonTrimmed = '*',
    kNonScraped = '/',
    kBadSector = '-',
    kFinished = '+',
};

// The phase a copy is in, as the status line's character says it.
enum class RescuePhase : char {
    kCopying = '?',
    kTrimming = '*',
    kScraping = '/',
    kRetrying = '-',
    kFinished = '+',
};

struct RescueTotals {
    std::uint64_t good = 0;     // finished
    std::uint64_t bad = 0;      // bad sectors
    std::uint64_t untried = 0;  // non-tried, non-trimmed and non-scraped
};

class RescueMap {
public:
    // A map of size bytes, all non-tried.
    explicit RescueMap(std::uint64_t size = 0);

    std::uint64_t Size() const { return size_; }
    // Marks range (clipped to the map) with state, merging equal neighbours.
    void Mark(Range range, RescueState state);
    RescueState StateAt(std::uint64_t pos) const;
    // The range with the same state that holds pos (empty past the end).
    Range RunAt(std::uint64_t pos) const;
    // The first range of state at or after pos, clipped to start at pos;
    // empty when none.
    Range NextOf(RescueState state, std::uint64_t pos) const;
    // The last range of state that begins before end, clipped to end there.
    Range PrevOf(RescueState state, std::uint64_t end) const;
    // The first byte in range that is not finished; range.End() when all is.
    std::uint64_t FirstUnfinished(Range range) const;
    RescueTotals Totals() const;
    // Every run as (pos, size, state), in order.
    const std::map<std::uint64_t, std::pair<std::uint64_t, RescueState>>& Runs() const { return runs_; }

    std::uint64_t currentPos = 0;
    RescuePhase phase = RescuePhase::kCopying;
    int pass = 1;

    // The mapfile's text; comment is put in as "# " lines at the top.
    std::string Format(const std::string& comment) const;
    // Reads a mapfile. 0, or kErrorInvalidData with the line and the fault in
    // *message. A map shorter than expectedSize is padded with non-tried; a
    // longer one is refused (it belongs to another source). expectedSize 0
    // takes the map's own length.
    static int Parse(const std::string& text, std::uint64_t expectedSize, RescueMap* map, std::string* message);

private:
    void Split(std::uint64_t at);
    void MergeAround(std::uint64_t pos);

    static int Slot(RescueState state);

    std::uint64_t size_ = 0;
    std::uint64_t bytes_[5] = {};  // per state, kept with every Mark
    // start -> (size, state); the runs cover [0, size_) without gaps.
    std::map<std::uint64_t, std::pair<std::uint64_t, RescueState>> runs_;
};

// The map's path for an image.
std::string RescueMapPathOf(const std::string& imagePath);

// Writes the map atomically: PATH.tmp is written and synced, the map that
// was there is kept as PATH.bak, and PATH.tmp is renamed over PATH.
int SaveRescueMap(const RescueMap& map, const std::string& path, const std::string& comment);

// Reads PATH; kErrorFileNotFound when there is none.
int LoadRescueMap(const std::string& path, std::uint64_t expectedSize, RescueMap* map, std::string* message);

// Reads the map of an image to be read through it: a map longer than the
// image (a copy cancelled before the image reached its length) is taken as
// it is; a shorter one leaves the rest of the image non-tried.
int LoadRescueMapOfImage(const std::string& path, std::uint64_t imageSize, RescueMap* map, std::string* message);

// Bytes of [0, size) the map does not mark finished.
std::uint64_t UnfinishedBytes(const RescueMap& map, std::uint64_t size);

}  // namespace sl
