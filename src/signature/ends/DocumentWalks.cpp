// Walks of databases and pictures: SQLite's page count, TIFF directories
// and the data they point to, PSD sections.

#include <algorithm>
#include <array>
#include <vector>

#include "signature/ends/Walks.h"

namespace sl::signature::ends {

// Works out where a SQLite database, a TIFF picture or a PSD picture ends from the counts, lengths
// and offsets stored in it, without decoding any content. The walks are independent: each gets a
// ByteReader, keeps nothing between calls, and checks a stated extent against the reader's limit
// before ending the file there. SQLite needs a single header read, PSD steps from section to
// section, and TIFF follows offsets from directory to directory through a small accessor that
// holds the byte order and the furthest end seen. Fields that contradict the format give Broken; a
// failed read, an extent past the limit or a length that is not stated mostly gives Unknown.
WalkEnd WalkSqlite(ByteReader& reader) {
    std::array<unsigned char, 100> h{};
    if (!reader.Read(0, h)) return Unknown();
    const ByteView b(h.data(), h.size());
    std::uint64_t pageSize = b.U16Be(16);
    // 65536 does not fit the 16-bit field, so the format stores it as 1.
    if (pageSize == 1) pageSize = 65536;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
    // 992 and is refused.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return Broken();
    // The page count is only kept up to date when the "version valid for"
    // number equals the change counter.
    const std::uint64_t pages = b.U32Be(28);
    // A zero or stale count says nothing against the file being a database, hence Unknown and not
    // Broken.
    if (pages == 0 || b.U32Be(92) != b.U32Be(24)) return Unknown();
    // Cannot overflow: 65536 times a 32-bit count stays below 2^48. With 4096-byte pages and a
    // count of 25 the file ends at 102400.
    const std::uint64_t size = pageSize * pages;
    if (size > reader.Limit()) return Unknown();
    return EndAt(size);
}

namespace {

// Bounds the directories visited, and also the sub-directory offsets taken from a single entry.
constexpr unsigned kMaxDirectories = 512;
constexpr std::uint32_t kMaxEntries = 4096;

// Reads numbers in the file's byte order and keeps the highest end offset reported to it. Reach
// checks nothing itself, so callers first read the bytes or test them with Fits; otherwise the
// walk could end a file past the limit.
class Tiff {
public:
    Tiff(ByteReader& reader, bool bigEndian) : reader_(reader), bigEndian_(bigEndian) {}

    bool U16(std::uint64_t at, std::uint16_t* v) { return bigEndian_ ? reader_.U16Be(at, v) : reader_.U16Le(at, v); }
    bool U32(std::uint64_t at, std::uint32_t* v) { return bigEndian_ ? reader_.U32Be(at, v) : reader_.U32Le(at, v); }
    void Reach(std::uint64_t end) { furthest_ = std::max(furthest_, end); }
    std::uint64_t Furthest() const { return furthest_; }
    bool Fits(std::uint64_t at, std::uint64_t bytes) const {
        // Subtracting after the first test keeps the comparison from wrapping, which at + bytes
        // could do.
        return at <= reader_.Limit() && bytes <= reader_.Limit() - at;
    }

    // Reads the value index of an entry's array (SHORT or LONG values).
    bool Value(std::uint16_t type, std::uint32_t count, std::uint64_t valueField, std::uint32_t index,
               std::uint32_t* v) {
        const unsigned width = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
        if (width == 0 || index >= count) return false;
        std::uint64_t at = valueField + std::uint64_t{index} * width;
        // An array of up to four bytes sits in the entry itself, a longer one where the field
        // points. Two SHORTs are inline, index 1 being at valueField + 2; three take six bytes, so
        // the field holds their offset.
        if (std::uint64_t{count} * width > 4) {
            std::uint32_t offset = 0;
            if (!U32(valueField, &offset)) return false;
            at = offset + std::uint64_t{index} * width;
        }
        if (width == 2) {
            std::uint16_t s = 0;
            if (!U16(at, &s)) return false;
            *v = s;
            return true;
        }
        return U32(at, v);
    }

    ByteReader& reader_;
    bool bigEndian_;
    std::uint64_t furthest_ = 0;
};

// Size of one value of a TIFF field type; 0 marks a type whose array cannot be measured.
unsigned TypeBytes(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// One directory entry. valueField is the file position of its four-byte value field, not what the
// field holds. The default count of 0 lets a tag that is absent pass through ReachPairs without
// effect.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t valueField = 0;
};

// Adds the extents of an offsets/byte-counts pair (strips, tiles, the JPEG
// thumbnail). False when they point past what may be read.
bool ReachPairs(Tiff& tiff, const Entry& offsets, const Entry& counts) {
    // With unequal counts only the indexes present in both arrays form an extent.
    const std::uint32_t n = std::min(offsets.count, counts.count);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t at = 0;
        std::uint32_t bytes = 0;
        if (!tiff.Value(offsets.type, offsets.count, offsets.valueField, i, &at) ||
            !tiff.Value(counts.type, counts.count, counts.valueField, i, &bytes))
            return false;
        if (!tiff.Fits(at, bytes)) return false;
        tiff.Reach(std::uint64_t{at} + bytes);
    }
    return true;
}

}  // namespace

// Visits directories from a stack, raising the furthest end for each directory, each out-of-line
// value and each strip, tile or thumbnail extent. Since the result is a maximum, the pieces may
// lie in any order in the file.
WalkEnd WalkTiff(ByteReader& reader) {
    std::array<unsigned char, 8> h{};
    if (!reader.Read(0, h)) return Unknown();
    const bool big = h[0] == 'M';
    Tiff tiff(reader, big);
    std::uint32_t first = 0;
    // A first directory below offset 8 would overlap the header.
    if (!tiff.U32(4, &first) || first < 8) return Broken();
    std::vector<std::uint32_t> pending{first};
    std::vector<std::uint32_t> seen;
    tiff.Reach(8);
    while (!pending.empty()) {
        const std::uint32_t ifd = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), ifd) != seen.end()) continue;  // a loop
        if (seen.size() >= kMaxDirectories) return Unknown();
        seen.push_back(ifd);
        std::uint16_t count = 0;
        // A size of 1 means this is the first directory. Failure there can show that the file is
        // no TIFF; failure in a later one only leaves the end unknown.
        if (!tiff.U16(ifd, &count)) return seen.size() == 1 && ifd < kEarlyBytes ? Broken() : Unknown();
        if (count == 0 || count > kMaxEntries) return seen.size() == 1 ? Broken() : Unknown();
        // Two bytes of count, then 12 per entry, then the next directory's offset. A directory at
        // 8 with 3 entries has that offset at 46 and itself ends at 50.
        const std::uint64_t entriesEnd = ifd + 2 + std::uint64_t{count} * 12;
        std::uint32_t next = 0;
        if (!tiff.U32(entriesEnd, &next)) return Unknown();
        tiff.Reach(entriesEnd + 4);
        if (next != 0) pending.push_back(next);
        Entry strips, stripCounts, tiles, tileCounts, thumb, thumbLength;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint64_t at = ifd + 2 + std::uint64_t{i} * 12;
            Entry e;
            if (!tiff.U16(at, &e.tag) || !tiff.U16(at + 2, &e.type) || !tiff.U32(at + 4, &e.count)) return Unknown();
            e.valueField = at + 8;
            const unsigned width = TypeBytes(e.type);
            if (width == 0) {
                // An unknown type in the very first entry is taken as a sign that this is no
                // directory at all.
                if (seen.size() == 1 && i == 0) return Broken();
                continue;  // an unknown type: its value cannot be sized, readers skip it
            }
            const std::uint64_t bytes = std::uint64_t{e.count} * width;
            // Shorter values lie inside the directory, whose end has already been reached.
            if (bytes > 4) {
                std::uint32_t offset = 0;
                if (!tiff.U32(e.valueField, &offset)) return Unknown();
                if (!tiff.Fits(offset, bytes)) return Unknown();
                tiff.Reach(offset + bytes);
            }
            // Offsets and byte counts are separate entries, so they are only remembered here and
            // paired once the whole directory has been read.
            switch (e.tag) {
                case 273: strips = e; break;
                case 279: stripCounts = e; break;
                case 324: tiles = e; break;
                case 325: tileCounts = e; break;
                case 513: thumb = e; break;
                case 514: thumbLength = e; break;
                case 330: case 34665: case 34853: case 40965:  // sub-IFDs, Exif, GPS, interoperability
                    for (std::uint32_t k = 0; k < e.count && k < kMaxDirectories; ++k) {
                        std::uint32_t sub = 0;
                        // An offset that is zero or cannot be read is passed over without failing
                        // the walk.
                        if (tiff.Value(e.type == 13 ? 4 : e.type, e.count, e.valueField, k, &sub) && sub != 0)
                            pending.push_back(sub);
                    }
                    break;
                default: break;
            }
        }
        if (!ReachPairs(tiff, strips, stripCounts) || !ReachPairs(tiff, tiles, tileCounts)) return Unknown();
        if (thumb.count == 1 && thumbLength.count == 1 && !ReachPairs(tiff, thumb, thumbLength)) return Unknown();
    }
    // Writers align values to even offsets; the pad byte belongs to the file
    // only when the file's last value is odd-sized, which cannot be told, so
    // the furthest byte pointed at ends it.
    return EndAt(tiff.Furthest());
}

// Skips three length-prefixed sections after the 26-byte header, then measures the merged image
// from its dimensions or its table of row lengths.
WalkEnd WalkPsd(ByteReader& reader) {
    std::array<unsigned char, 26> h{};
    if (!reader.Read(0, h)) return Unknown();
    const ByteView b(h.data(), h.size());
    const unsigned version = b.U16Be(4);
    const std::uint64_t channels = b.U16Be(12);
    const std::uint64_t height = b.U32Be(14);
    const std::uint64_t width = b.U32Be(18);
    const std::uint64_t depth = b.U16Be(22);
    // Refusing zero channels and zero height also keeps rows from being 0, which the division
    // below relies on.
    if ((version != 1 && version != 2) || channels == 0 || channels > 56 || height == 0 || width == 0 ||
        (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return Broken();
    std::uint64_t at = 26;
    // Colour mode data and image resources have 4-byte lengths; layer and
    // mask information has 8 in the large document format.
    for (int section = 0; section < 3; ++section) {
        std::uint64_t length = 0;
        if (section == 2 && version == 2) {
            if (!reader.U64Be(at, &length)) return Unknown();
            at += 8;
        } else {
            std::uint32_t l = 0;
            if (!reader.U32Be(at, &l)) return Unknown();
            length = l;
            at += 4;
        }
        // length is compared first so that the subtraction cannot wrap.
        if (length > reader.Limit() || at > reader.Limit() - length) return Unknown();
        at += length;
    }
    std::uint16_t compression = 0;
    if (!reader.U16Be(at, &compression)) return Unknown();
    at += 2;
    // Rows are padded to whole bytes: 100 pixels of 1 bit take 13.
    const std::uint64_t rowBytes = (width * depth + 7) / 8;
    // Channels are stored one after another, so 3 channels of 600 lines make 1800 rows.
    const std::uint64_t rows = channels * height;
    if (compression == 0) {
        // Dividing the limit avoids overflow in the product, and guarantees data fits the limit
        // before it is subtracted from it.
        if (rowBytes > reader.Limit() / rows) return Unknown();
        const std::uint64_t data = rowBytes * rows;
        if (at > reader.Limit() - data) return Unknown();
        return EndAt(at + data);
    }
    if (compression != 1) return Unknown();  // zip-compressed data states no length
    // RLE: a table of each row's packed length, then the rows.
    const unsigned entry = version == 2 ? 4 : 2;
    if (rows > reader.Limit() / entry) return Unknown();
    std::uint64_t total = 0;
    std::vector<unsigned char> table(65536);
    for (std::uint64_t done = 0; done < rows;) {
        // The table is read in pieces of at most 32768 two-byte or 16384 four-byte entries, so its
        // memory does not grow with the picture.
        const std::uint64_t n = std::min<std::uint64_t>(table.size() / entry, rows - done);
        if (!reader.Read(at + done * entry, std::span(table.data(), static_cast<std::size_t>(n * entry))))
            return Unknown();
        const ByteView t(table.data(), static_cast<std::size_t>(n * entry));
        for (std::uint64_t i = 0; i < n; ++i) total += entry == 2 ? t.U16Be(i * 2) : t.U32Be(i * 4);
        done += n;
    }
    // Moves past the table to the packed rows. With the table at 1000 and two rows of 40 and 25
    // bytes, the end is 1000 + 4 + 65 = 1069.
    at += rows * entry;
    if (total > reader.Limit() || at > reader.Limit() - total) return Unknown();
    return EndAt(at + total);
}

}  // namespace sl::signature::ends
