#pragma once
// Ends of files from their own structure. Each walk is a pure function over a
// bounded reader: it reads only the headers it needs, moves forward by sizes
// the format states, and gives the file's end, or says the structure is
// broken (the carve is noise) or that it cannot tell (the marker or
// next-start rule decides, keeping a damaged file's prefix).

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ByteView.h"

namespace sl::signature::ends {

// Bytes of one carve, from its first byte. Limit() is the most that may be
// read: the type's budget or the target's end, whichever is nearer.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual std::uint64_t Limit() const = 0;
    // False when any of the bytes lies at or past Limit() or the read fails.
    virtual bool Read(std::uint64_t offset, std::span<unsigned char> out) = 0;

    bool U8(std::uint64_t offset, std::uint8_t* v);
    bool U16Be(std::uint64_t offset, std::uint16_t* v);
    bool U32Be(std::uint64_t offset, std::uint32_t* v);
    bool U16Le(std::uint64_t offset, std::uint16_t* v);
    bool U32Le(std::uint64_t offset, std::uint32_t* v);
    bool U64Le(std::uint64_t offset, std::uint64_t* v);
    bool U64Be(std::uint64_t offset, std::uint64_t* v);
    // Whether every byte in [from, to) reads as zero.
    bool AllZero(std::uint64_t from, std::uint64_t to);
};

// A reader over bytes in memory (tests, fuzzing).
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(ByteView bytes, std::uint64_t limit = UINT64_MAX)
        : bytes_(bytes), limit_(limit < bytes.size() ? limit : bytes.size()) {}
    std::uint64_t Limit() const override { return limit_; }
    bool Read(std::uint64_t offset, std::span<unsigned char> out) override;

private:
    ByteView bytes_;
    std::uint64_t limit_;
};

enum class Verdict {
    kEnd,      // end holds the file's size in bytes
    kUnknown,  // the structure cannot tell (truncated, unsupported variant)
    kBroken,   // the start matched but the structure fails at once: noise
};

struct WalkEnd {
    Verdict verdict = Verdict::kUnknown;
    std::uint64_t end = 0;
};

inline WalkEnd EndAt(std::uint64_t end) { return {Verdict::kEnd, end}; }
inline WalkEnd Unknown() { return {Verdict::kUnknown, 0}; }
inline WalkEnd Broken() { return {Verdict::kBroken, 0}; }

// A structure that fails within this many bytes of the start marks noise.
inline constexpr std::uint64_t kEarlyBytes = 1024;

// Media.
WalkEnd WalkIsoMedia(ByteReader& reader);   // mp4, mov, 3gp, m4a: top-level boxes
WalkEnd WalkMatroska(ByteReader& reader);   // mkv, webm: EBML header and Segment
WalkEnd WalkFlv(ByteReader& reader);        // tags and their back pointers
WalkEnd WalkMpegPs(ByteReader& reader);     // packs and packets to the end code
WalkEnd WalkMpegAudio(ByteReader& reader);  // ID3v2, frames, ID3v1
// Whether the bytes hold frames chained from offset 0 (an mp3 without a
// tag); kNeedMore when every frame header they hold fits but more are needed.
enum class MpegAudioChain { kYes, kNo, kNeedMore };
MpegAudioChain MpegAudioFramesChain(ByteView bytes, unsigned frames);

// Archives.
WalkEnd WalkGzip(ByteReader& reader);      // members through inflate, with trailers
WalkEnd WalkTar(ByteReader& reader);       // headers to the two zero blocks and the record
WalkEnd WalkSevenZip(ByteReader& reader);  // start header's next header
bool IsTarHeader(ByteView block);

// Documents and pictures.
WalkEnd WalkSqlite(ByteReader& reader);  // page size times page count
WalkEnd WalkTiff(ByteReader& reader);    // IFDs, strips, tiles, sub-IFDs
WalkEnd WalkPsd(ByteReader& reader);     // section lengths and image data

}  // namespace sl::signature::ends
