/*
 * Keeps the state of each byte range of a source as a gapless sequence of runs, and turns that
 * sequence into mapfile text and back. Mark is the step that changes states: it cuts runs at the
 * range's edges, replaces what lies between and joins equal neighbours, while a byte count per
 * state is kept in step for Totals. The lookups rely on the runs covering the whole map, so each
 * checks its position against the size first. Saving goes through Format, a synced temporary file
 * and a rename; loading reads the file whole and hands it to Parse, which sets the caller's map
 * only once the entire text has been accepted.
 */
#include "platform/RescueMap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/Errors.h"
#include "platform/File.h"

namespace sl {

// A map of size 0 has no runs at all, which is why the lookups test pos against size_ before
// stepping back from upper_bound. The counts in bytes_ add up to size_ from here on.
RescueMap::RescueMap(std::uint64_t size) : size_(size) {
    if (size_ > 0) runs_[0] = {size_, RescueState::kNonTried};
    bytes_[Slot(RescueState::kNonTried)] = size_;
}

int RescueMap::Slot(RescueState state) {
    switch (state) {
        case RescueState::kNonTried: return 0;
        case RescueState::kNonTrimmed: return 1;
        case RescueState::kNonScraped: return 2;
        case RescueState::kBadSector: return 3;
        case RescueState::kFinished: return 4;
    }
    // Reached only by a value outside the enumerators; 0 still indexes within bytes_.
    return 0;
}

// Makes at the start of a run without changing any state or count. On a map of 100 non-tried
// bytes, Split(30) leaves 0 -> 30 bytes and 30 -> 70 bytes. Until MergeAround runs, two neighbours
// may share a state.
void RescueMap::Split(std::uint64_t at) {
    if (at == 0 || at >= size_) return;
    auto it = runs_.upper_bound(at);
    --it;  // the run holding at: runs cover [0, size_)
    if (it->first == at) return;
    const std::uint64_t start = it->first;
    // Copies, not references: the old length is still needed after the next line shortens the run.
    const auto [length, state] = it->second;
    it->second.first = at - start;
    runs_[at] = {start + length - at, state};
}

// Joins the run that starts at pos with its neighbours of the same state. The counts stay as they
// are, since no byte changes state. A pos that starts no run is ignored.
void RescueMap::MergeAround(std::uint64_t pos) {
    auto it = runs_.find(pos);
    if (it == runs_.end()) return;
    if (it != runs_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.second == it->second.second) {
            prev->second.first += it->second.first;
            runs_.erase(it);
            // Go on from the merged run, so that three equal runs in a row end up as one. Erasing
            // a map element leaves iterators to the others valid.
            it = prev;
        }
    }
    auto next = std::next(it);
    if (next != runs_.end() && next->second.second == it->second.second) {
        it->second.first += next->second.first;
        runs_.erase(next);
    }
}

// With 100 non-tried bytes, marking {30, 20} finished gives runs of 30, 20 and 50 bytes and counts
// of 80 non-tried and 20 finished. Marking {50, 10} finished next extends the middle run to 30
// bytes. A range wholly outside the map changes nothing.
void RescueMap::Mark(Range range, RescueState state) {
    range = range.Intersect({0, size_});
    if (range.Empty()) return;
    // Both edges must be cut before the loop below: it erases whole runs, so a run reaching over
    // an edge would take bytes outside the range with it.
    Split(range.pos);
    Split(range.End());
    auto it = runs_.find(range.pos);
    while (it != runs_.end() && it->first < range.End()) {
        // Take the old bytes off their state's count before erase destroys the run.
        bytes_[Slot(it->second.second)] -= it->second.first;
        it = runs_.erase(it);
    }
    runs_[range.pos] = {range.size, state};
    bytes_[Slot(state)] += range.size;
    MergeAround(range.pos);
    // The run after may have merged into this one already; find it anew.
    const auto after = runs_.find(range.End());
    if (after != runs_.end()) MergeAround(after->first);
}

// Gives the whole run, which may begin before pos; callers that need it cut do so themselves.
// upper_bound finds the first run starting after pos, so the one before it holds pos.
Range RescueMap::RunAt(std::uint64_t pos) const {
    if (pos >= size_) return {pos, 0};
    auto it = runs_.upper_bound(pos);
    --it;
    return {it->first, it->second.first};
}

RescueState RescueMap::StateAt(std::uint64_t pos) const {
    if (pos >= size_) return RescueState::kNonTried;
    auto it = runs_.upper_bound(pos);
    --it;
    return it->second.second;
}

// The search starts with the run holding pos, so a match may begin earlier and is cut: with a
// finished run {30, 30}, asking from 40 gives {40, 20}. When nothing matches, the empty result
// sits at the map's end.
Range RescueMap::NextOf(RescueState state, std::uint64_t pos) const {
    if (pos >= size_) return {size_, 0};
    auto it = runs_.upper_bound(pos);
    --it;
    for (; it != runs_.end(); ++it) {
        if (it->second.second != state) continue;
        const Range run{it->first, it->second.first};
        return run.Intersect({pos, size_ - pos});
    }
    return {size_, 0};
}

Range RescueMap::PrevOf(RescueState state, std::uint64_t end) const {
    if (end > size_) end = size_;
    if (end == 0) return {0, 0};
    // The first run that starts at or after end; the loop steps back before it looks, so it begins
    // with the run holding byte end - 1. For a match {30, 30} and end 40 the result is {30, 10}.
    auto it = runs_.upper_bound(end - 1);
    while (it != runs_.begin()) {
        --it;
        if (it->second.second != state) continue;
        const Range run{it->first, it->second.first};
        return run.Intersect({0, end});
    }
    return {0, 0};
}

std::uint64_t RescueMap::FirstUnfinished(Range range) const {
    range = range.Intersect({0, UINT64_MAX});
    std::uint64_t at = range.pos;
    while (at < range.End()) {
        // Bytes past the map's end count as unfinished.
        if (at >= size_) return at;
        const Range run = RunAt(at);
        if (StateAt(at) != RescueState::kFinished) return at;
        // Jumps a whole run at a time. The run holds at, so its end is greater and the loop moves
        // on.
        at = run.End();
    }
    return range.End();
}

RescueTotals RescueMap::Totals() const {
    return {bytes_[Slot(RescueState::kFinished)], bytes_[Slot(RescueState::kBadSector)],
            bytes_[Slot(RescueState::kNonTried)] + bytes_[Slot(RescueState::kNonTrimmed)] +
                bytes_[Slot(RescueState::kNonScraped)]};
}

// Writes the status line before the blocks, and the blocks in position order without gaps, as
// Parse demands. Each line of comment gets its own "# ", so a comment with line breaks cannot be
// read back as data. Hex is padded to eight digits and grows wider for larger values.
std::string RescueMap::Format(const std::string& comment) const {
    std::string text;
    std::istringstream lines(comment);
    for (std::string line; std::getline(lines, line);) text += "# " + line + "\n";
    text += "# current_pos  current_status  current_pass\n";
    text += fmt::format("0x{:08X}     {}               {}\n", currentPos, static_cast<char>(phase), pass);
    text += "#      pos        size  status\n";
    for (const auto& [pos, run] : runs_) {
        text += fmt::format("0x{:08X}  0x{:08X}  {}\n", pos, run.first, static_cast<char>(run.second));
    }
    return text;
}

namespace {

// A number as the mapfile writes it: 0x-prefixed hex, or plain decimal.
bool ParseNumber(const std::string& word, std::uint64_t* value) {
    // Fails on an empty word, a foreign character or a value past UINT64_MAX. A bare "0x" is too
    // short for the hex branch and fails on its 'x'; a leading zero alone does not change the
    // base, so "010" is 10.
    if (word.empty()) return false;
    std::size_t at = 0;
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        at = 2;
        base = 16;
    }
    std::uint64_t v = 0;
    for (; at < word.size(); ++at) {
        const char c = word[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        // Tested before multiplying, as the product itself could wrap: v * base + digit fits
        // exactly when v is at most (UINT64_MAX - digit) / base.
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    *value = v;
    return true;
}

bool StateOf(const std::string& word, RescueState* state) {
    if (word.size() != 1) return false;
    switch (word[0]) {
        case '?':
        case '*':
        case '/':
        case '-':
        // The enumerators' values are the mapfile's characters, so the cast is the whole
        // conversion.
        case '+': *state = static_cast<RescueState>(word[0]); return true;
        default: return false;
    }
}

bool PhaseOf(const std::string& word, RescuePhase* phase) {
    if (word.size() != 1) return false;
    switch (word[0]) {
        case '?':
        case '*':
        case '/':
        case '-':
        case '+': *phase = static_cast<RescuePhase>(word[0]); return true;
        // ddrescue's filling and generating modes: nothing of ours to go on with.
        case 'F':
        case 'G': *phase = RescuePhase::kCopying; return true;
        default: return false;
    }
}

}  // namespace

int RescueMap::Parse(const std::string& text, std::uint64_t expectedSize, RescueMap* map, std::string* message) {
    std::istringstream lines(text);
    // Blocks are gathered first because, with expectedSize 0, the map's length is known only after
    // the last one.
    std::vector<std::pair<Range, RescueState>> blocks;
    bool statusSeen = false;
    std::uint64_t currentPos = 0;
    RescuePhase phase = RescuePhase::kCopying;
    int pass = 1;
    std::uint64_t end = 0;
    int number = 0;
    auto fault = [&](const std::string& what) {
        *message = fmt::format("line {}: {}", number, what);
        return kErrorInvalidData;
    };
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Without this, a blank line ending in CR LF would not count as blank and would be refused
        // as a malformed one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            if (word[0] == '#') break;
            w.push_back(word);
        }
        if (!statusSeen) {
            if (w.size() < 2 || w.size() > 3 || !ParseNumber(w[0], &currentPos) || !PhaseOf(w[1], &phase)) {
                return fault("the status line is not 'current_pos current_status [current_pass]'");
            }
            std::uint64_t p = 1;
            // The upper bound also keeps the value within int for the cast below.
            if (w.size() == 3 && (!ParseNumber(w[2], &p) || p < 1 || p > 1000)) return fault("the pass is not a number");
            pass = static_cast<int>(p);
            statusSeen = true;
            continue;
        }
        std::uint64_t pos = 0, size = 0;
        RescueState state{};
        if (w.size() != 3 || !ParseNumber(w[0], &pos) || !ParseNumber(w[1], &size) || !StateOf(w[2], &state)) {
            return fault("a block line is not 'pos size status' with status one of ? * / - +");
        }
        Range range;
        if (size == 0 || !Range::Make(pos, size, &range)) return fault("the block's size is 0 or too large");
        // Blocks must follow one another from 0 with no gap or overlap: after "0x0 0x200 +" the
        // next has to begin at 0x200.
        if (pos != end) return fault(fmt::format("the block begins at 0x{:X}, not at 0x{:X} where the one before ends", pos, end));
        end = range.End();
        blocks.push_back({range, state});
    }
    if (!statusSeen) {
        number = 0;
        return fault("no status line: this is not a rescue map");
    }
    if (expectedSize != 0 && end > expectedSize) {
        *message = fmt::format("the map covers 0x{:X} bytes, more than the 0x{:X} of the source", end, expectedSize);
        return kErrorInvalidData;
    }
    RescueMap result(expectedSize != 0 ? expectedSize : end);
    // The new map starts out non-tried throughout, so whatever the blocks do not reach stays that
    // way.
    for (const auto& [range, state] : blocks) result.Mark(range, state);
    result.currentPos = currentPos > result.Size() ? result.Size() : currentPos;
    result.phase = phase;
    result.pass = pass;
    *map = std::move(result);
    return kErrorSuccess;
}

std::string RescueMapPathOf(const std::string& imagePath) { return imagePath + ".map"; }

namespace {

int SyncFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "a/b.map" gives "a", "/b.map" gives "/" and a bare "b.map" gives the current folder.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    // The error is taken before close, which may set another.
    const int result = ::fsync(fd) == 0 ? kErrorSuccess : LastError();
    ::close(fd);
    return result;
}

}  // namespace

int SaveRescueMap(const RescueMap& map, const std::string& path, const std::string& comment) {
    const std::string text = map.Format(comment);
    const std::string temporary = path + ".tmp";
    const std::string previous = path + ".bak";
    {
        File out;
        int error = OpenReadWrite(temporary, true, &out);
        if (error != kErrorSuccess) return error;
        std::size_t written = 0;
        error = out.Write(text.data(), text.size(), &written);
        // The data must be on disk before the rename; otherwise a crash could leave PATH naming a
        // file whose contents never arrived.
        if (error == kErrorSuccess) error = out.Sync();
        if (error != kErrorSuccess) {
            out.Close();
            (void)::unlink(temporary.c_str());
            return error;
        }
    }
    // The old map stays reachable under PATH.bak, and PATH itself is replaced
    // in one rename: at no moment is there no map.
    if (PathExists(path)) {
        (void)::unlink(previous.c_str());
        // A hard link gives the old map its second name while PATH goes on naming it. If that
        // fails, PATH is left alone and the new map is dropped.
        if (::link(path.c_str(), previous.c_str()) != 0) {
            const int error = LastError();
            (void)::unlink(temporary.c_str());
            return error;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = LastError();
        (void)::unlink(temporary.c_str());
        return error;
    }
    // The rename is an entry in the folder, so the folder is synced too. An error from here comes
    // after the new map has already taken its place.
    return SyncFolderOf(path);
}

int LoadRescueMap(const std::string& path, std::uint64_t expectedSize, RescueMap* map, std::string* message) {
    File in;
    int error = OpenReadOnly(path, &in);
    if (error != kErrorSuccess) {
        *message = ErrorText(error);
        return error;
    }
    std::uint64_t size = 0;
    error = in.Size(&size);
    if (error != kErrorSuccess) return error;
    // A map of millions of ranges is a few hundred MB; beyond that it is not one.
    if (size > (std::uint64_t{1} << 30)) {
        *message = "the file is too large to be a rescue map";
        return kErrorInvalidData;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    error = in.ReadAt(0, text.data(), text.size(), &got);
    if (error != kErrorSuccess) {
        *message = ErrorText(error);
        return error;
    }
    // A read may bring less than the size asked for; the unused zero bytes must not reach the
    // parser.
    text.resize(got);
    return RescueMap::Parse(text, expectedSize, map, message);
}

int LoadRescueMapOfImage(const std::string& path, std::uint64_t imageSize, RescueMap* map, std::string* message) {
    int error = LoadRescueMap(path, 0, map, message);
    // The first load takes the map's own length, so a map longer than the image is not refused.
    // Only a shorter one is read again with the image's size, which pads it.
    if (error == kErrorSuccess && map->Size() < imageSize) error = LoadRescueMap(path, imageSize, map, message);
    return error;
}

// Runs do not overlap and are clipped to size, so the subtraction cannot wrap. Bytes beyond the
// map count as unfinished: a map of 60 bytes with 40 finished gives 60 for size 100.
std::uint64_t UnfinishedBytes(const RescueMap& map, std::uint64_t size) {
    std::uint64_t finished = 0;
    for (const auto& [pos, run] : map.Runs()) {
        if (run.second == RescueState::kFinished) finished += Range{pos, run.first}.Intersect({0, size}).size;
    }
    return size - finished;
}

}  // namespace sl
