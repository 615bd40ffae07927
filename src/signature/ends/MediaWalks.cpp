// Walks of media containers: ISO base media boxes, Matroska elements, FLV
// tags, MPEG program stream packs and MPEG audio frames.

#include <algorithm>
#include <array>
#include <string_view>

#include "signature/ends/Walks.h"

namespace sl::signature::ends {
namespace {

// Finds the end of ISO media, Matroska, FLV, MPEG program stream and MPEG audio files by hopping
// from one unit's header to the next, using the length each states or implies. A walk goes on
// while the units look like they belong to the same file, and the position after the last accepted
// one becomes the end, so whatever follows on the disk is left out. Units are not decoded. Each
// walk starts at offset 0 and keeps its state in locals; the MPEG audio walk shares its frame
// parser with a check that runs on bytes already in memory. Failing near the start tends to give
// Broken, failing later Unknown.
bool IsBoxTypeChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == 0xA9;
}

// Boxes that may stand at the top level of a file after its ftyp.
bool IsTopLevelBox(std::string_view type) {
    // Compared as four whole characters, hence the two trailing spaces in "jP  ". ftyp is listed
    // so that the first box passes; the walk itself refuses a later one.
    static constexpr std::string_view kTypes[] = {"moov", "mdat", "free", "skip", "wide", "uuid", "moof", "mfra",
                                                  "meta", "pdin", "styp", "sidx", "ssix", "prft", "emsg", "pnot",
                                                  "PICT", "junk", "udta", "jP  ", "ftyp"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace

// Adds up top-level boxes. An ftyp of 24 bytes, a moov of 1000 and an mdat of 5000 put the end at
// 6024, provided no further box follows.
WalkEnd WalkIsoMedia(ByteReader& reader) {
    std::uint64_t at = 0;
    bool sawMovie = false;
    bool sawData = false;
    for (unsigned boxes = 0; boxes < 100000; ++boxes) {
        std::array<unsigned char, 16> header{};
        // No readable header means the boxes so far are the whole file, if a movie box was among
        // them.
        if (!reader.Read(at, std::span(header.data(), 8))) break;
        const ByteView h(header.data(), header.size());
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        const bool typeOk = std::all_of(header.begin() + 4, header.begin() + 8, IsBoxTypeChar);
        // A file holds one ftyp, first; another one starts the next file.
        if (!typeOk || !IsTopLevelBox(type) || (at == 0) != (type == "ftyp" || type == "moov")) {
            if (at == 0) return Broken();
            // A moov beyond offset 0 also enters this block, since moov may open a file, but it
            // falls through and is walked like other boxes.
            if (type == "ftyp" || !typeOk || !IsTopLevelBox(type)) break;
        }
        std::uint64_t size = h.U32Be(0);
        std::uint64_t headerBytes = 8;
        // A size of 1 announces a 64-bit size in the eight bytes after the type, making the header
        // 16 bytes long.
        if (size == 1) {
            if (!reader.Read(at + 8, std::span(header.data() + 8, 8))) break;
            size = h.U64Be(8);
            headerBytes = 16;
        } else if (size == 0) {
            // The last box runs to the end of the file, which is not stated.
            return Unknown();
        }
        // A box cannot be smaller than its header; accepting a 64-bit size of 0 would leave the
        // walk standing still.
        if (size < headerBytes) {
            if (at < kEarlyBytes) return Broken();
            break;
        }
        // Fragmented files may carry their index in moof boxes, so either kind counts.
        if (type == "moov" || type == "moof") sawMovie = true;
        if (type == "mdat") sawData = true;
        if (size > reader.Limit() || at > reader.Limit() - size) return Unknown();  // cut off
        at += size;
        if (at == reader.Limit()) break;
    }
    // Without a movie box the chain is not accepted as a media file, however many boxes matched.
    if (!sawMovie) return at < kEarlyBytes ? Broken() : Unknown();
    (void)sawData;
    return EndAt(at);
}

namespace {

// An EBML variable-length integer. For IDs the length marker stays in the
// value; for sizes it is removed and all ones means "unknown".
bool ReadVint(ByteReader& reader, std::uint64_t at, bool keepMarker, std::uint64_t* value, unsigned* length,
              bool* unknown) {
    std::uint8_t first = 0;
    if (!reader.U8(at, &first) || first == 0) return false;
    // The number of leading zero bits gives the length. first is not 0 here, so the loop stops at
    // 8 or before.
    unsigned n = 1;
    while (!(first & (0x80 >> (n - 1)))) ++n;
    // Matroska IDs are at most four bytes long.
    if (keepMarker && n > 4) return false;
    std::array<unsigned char, 8> b{};
    if (!reader.Read(at, std::span(b.data(), n))) return false;
    // For a size the mask drops the marker: 0x40 0x02 has n = 2, 0x40 & 0x3F is 0, and the value
    // becomes 2.
    std::uint64_t v = keepMarker ? first : first & (0xFFu >> n);
    // True while every value bit is set. The single byte 0xFF gives 0x7F, equal to its mask, and
    // so means an unknown size.
    bool allOnes = v == (0xFFu >> n);
    for (unsigned i = 1; i < n; ++i) {
        v = v << 8 | b[i];
        allOnes = allOnes && b[i] == 0xFF;
    }
    *value = v;
    *length = n;
    if (unknown != nullptr) *unknown = !keepMarker && allOnes;
    return true;
}

// These constants include the length marker, matching what ReadVint returns for IDs.
constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint64_t kSegment = 0x18538067;
constexpr std::uint64_t kCluster = 0x1F43B675;

// IDs accepted directly under the segment. 0xEC (Void) and 0xBF (CRC-32) may stand at any level,
// so they are in the cluster list as well.
bool IsSegmentChild(std::uint64_t id) {
    switch (id) {
        case 0x114D9B74: case 0x1549A966: case 0x1654AE6B: case kCluster: case 0x1C53BB6B:
        case 0x1941A469: case 0x1043A770: case 0x1254C367: case 0xEC: case 0xBF:
            return true;
        default:
            return false;
    }
}

bool IsClusterChild(std::uint64_t id) {
    switch (id) {
        case 0xE7: case 0xA3: case 0xA0: case 0xA7: case 0xAB: case 0x5854: case 0xAF: case 0xEC: case 0xBF:
            return true;
        default:
            return false;
    }
}

// An element's header, decoded. dataAt is the offset just after it; size has no meaning when
// unknownSize is set.
struct Element {
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::uint64_t dataAt = 0;
    bool unknownSize = false;
};

bool ReadElement(ByteReader& reader, std::uint64_t at, Element* e) {
    unsigned idLength = 0;
    unsigned sizeLength = 0;
    if (!ReadVint(reader, at, true, &e->id, &idLength, nullptr)) return false;
    if (!ReadVint(reader, at + idLength, false, &e->size, &sizeLength, &e->unknownSize)) return false;
    e->dataAt = at + idLength + sizeLength;
    return true;
}

bool Fits(ByteReader& reader, std::uint64_t at, std::uint64_t size) {
    return at <= reader.Limit() && size <= reader.Limit() - at;
}

}  // namespace

// Needs an EBML header followed directly by a segment. A header with data at 5 and size 31 puts
// the segment at 36; if that one's data starts at 48 with size 1000000, the file ends at 1000048.
WalkEnd WalkMatroska(ByteReader& reader) {
    Element header;
    if (!ReadElement(reader, 0, &header) || header.id != kEbmlHeader || header.unknownSize) return Broken();
    if (!Fits(reader, header.dataAt, header.size)) return Unknown();
    const std::uint64_t segmentAt = header.dataAt + header.size;
    Element segment;
    if (!ReadElement(reader, segmentAt, &segment)) return Unknown();
    if (segment.id != kSegment) return segmentAt < kEarlyBytes ? Broken() : Unknown();
    // A stated segment size settles the end without visiting the children.
    if (!segment.unknownSize) {
        if (!Fits(reader, segment.dataAt, segment.size)) return Unknown();
        return EndAt(segment.dataAt + segment.size);
    }
    // A live recording: walk the segment's children, and the children of
    // clusters whose size is unknown too, to the first element that is not one.
    std::uint64_t at = segment.dataAt;
    // Set while the walk is inside a cluster of unknown size, where the cluster's own children are
    // accepted too.
    bool inOpenCluster = false;
    for (std::uint64_t steps = 0; steps < (1u << 24); ++steps) {
        Element e;
        if (!ReadElement(reader, at, &e)) break;
        // Tested before the segment list, so that a Void or CRC-32 element does not close the open
        // cluster.
        const bool child = inOpenCluster && IsClusterChild(e.id);
        if (!child && !IsSegmentChild(e.id)) break;
        // A segment-level element, such as the next cluster, is what ends a cluster of unknown
        // size.
        if (!child) inOpenCluster = false;
        if (e.unknownSize) {
            if (e.id != kCluster) return Unknown();
            inOpenCluster = true;
            // Steps into the cluster instead of over it; its children are then walked by this same
            // loop.
            at = e.dataAt;
            continue;
        }
        // An element running past the limit leaves the end unknown, even when whole ones came
        // before it.
        if (!Fits(reader, e.dataAt, e.size)) return Unknown();
        at = e.dataAt + e.size;
        if (at == reader.Limit()) break;
    }
    return at > segment.dataAt ? EndAt(at) : Unknown();
}

// After the header comes a zero back-length, then tags, each followed by its own length. A tag is
// accepted only when that trailing length agrees with its header.
WalkEnd WalkFlv(ByteReader& reader) {
    std::uint32_t dataOffset = 0;
    // The header states its own length, which is at least 9 bytes.
    if (!reader.U32Be(5, &dataOffset) || dataOffset < 9) return Broken();
    std::uint32_t previous = 0;
    if (!reader.U32Be(dataOffset, &previous)) return Unknown();
    if (previous != 0) return Broken();
    std::uint64_t at = std::uint64_t{dataOffset} + 4;
    unsigned tags = 0;
    for (;;) {
        std::array<unsigned char, 11> tag{};
        if (!reader.Read(at, tag)) break;
        const ByteView t(tag.data(), tag.size());
        const unsigned type = tag[0] & 0x1F;
        // The top two bits are reserved; types 8, 9 and 18 are audio, video and script data.
        if ((tag[0] & 0xC0) != 0 || (type != 8 && type != 9 && type != 18)) break;
        if (t.U8(8) != 0 || t.U8(9) != 0 || t.U8(10) != 0) break;  // stream id is always 0
        // A 24-bit big-endian length: 00 01 2C is 300. The back-length must then be 311, and the
        // walk moves on by 315.
        const std::uint64_t dataSize = std::uint64_t{tag[1]} << 16 | std::uint64_t{tag[2]} << 8 | tag[3];
        std::uint32_t back = 0;
        if (!reader.U32Be(at + 11 + dataSize, &back)) {
            // Once a tag has been accepted, a cut one merely ends the file before itself.
            if (tags == 0) return Unknown();
            break;
        }
        if (back != 11 + dataSize) break;
        at += 11 + dataSize + 4;
        ++tags;
    }
    if (tags == 0) return at < kEarlyBytes ? Broken() : Unknown();
    return EndAt(at);
}

// Follows pack headers and length-prefixed packets by their start codes, up to the end code or the
// first bytes that are no such unit.
WalkEnd WalkMpegPs(ByteReader& reader) {
    std::uint64_t at = 0;
    unsigned packs = 0;
    for (;;) {
        std::array<unsigned char, 14> h{};
        if (!reader.Read(at, std::span(h.data(), 4))) break;
        if (h[0] != 0 || h[1] != 0 || h[2] != 1) break;
        const unsigned code = h[3];
        if (code == 0xB9) return EndAt(at + 4);  // program end code
        if (code == 0xBA) {
            if (!reader.Read(at, h)) break;
            // The bits after the start code tell the versions apart: 01 for MPEG-2, 0010 for
            // MPEG-1, whose pack header has a fixed 12 bytes.
            if ((h[4] & 0xC0) == 0x40) {
                at += 14 + (h[13] & 7);  // MPEG-2 pack header and its stuffing
            } else if ((h[4] & 0xF0) == 0x20) {
                at += 12;  // MPEG-1
            } else {
                break;
            }
            ++packs;
            continue;
        }
        // Codes below 0xBB belong to the video data inside packets and carry no length to step
        // over.
        if (code < 0xBB) break;
        std::uint16_t length = 0;
        if (!reader.U16Be(at + 4, &length)) break;
        // The length counts what follows its own field: 2028 gives a step of 2034, which with a
        // 14-byte pack header fills 2048. The limit is not tested here; the next read fails and
        // the final comparison decides.
        at += 6 + std::uint64_t{length};
    }
    if (packs == 0) return Broken();
    // The stream stops without an end code (cut by the muxer): the last
    // whole packet ends it.
    return at <= reader.Limit() ? EndAt(at) : Unknown();
}

namespace {

struct FrameHeader {
    unsigned version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;    // 3 layer I, 2 layer II, 1 layer III
    unsigned sampleRate = 0;
    std::uint32_t bytes = 0;
};

// Decodes a four-byte frame header and computes the whole frame's length, header included. False
// for reserved values and for free-format frames, which do not state a bit rate.
bool ParseFrame(const unsigned char* h, FrameHeader* f) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (h[1] >> 3) & 3;
    const unsigned layer = (h[1] >> 1) & 3;
    const unsigned bitrateIndex = h[2] >> 4;
    const unsigned rateIndex = (h[2] >> 2) & 3;
    const unsigned padding = (h[2] >> 1) & 1;
    // Must come before the lookups: it keeps the indexes inside the tables and rules out the zero
    // rates of version 1, which would be divided by.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    static constexpr unsigned kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000},
                                              {44100, 48000, 32000}};
    // Rows follow the raw layer field minus 1, so layer III comes first.
    static constexpr unsigned kV1[3][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}};  // layer I
    static constexpr unsigned kV2[3][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    const unsigned rate = kRates[version][rateIndex];
    const unsigned kbps = version == 3 ? kV1[layer - 1][bitrateIndex] : kV2[layer - 1][bitrateIndex];
    std::uint32_t bytes = 0;
    if (layer == 3) {
        bytes = (12 * kbps * 1000 / rate + padding) * 4;
    } else if (layer == 1 && version != 3) {
        // Layer III frames of the lower versions hold half as many samples: 64 kbit/s at 22050 Hz
        // gives 208 bytes.
        bytes = 72 * kbps * 1000 / rate + padding;
    } else {
        // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
        bytes = 144 * kbps * 1000 / rate + padding;
    }
    f->version = version;
    f->layer = layer;
    f->sampleRate = rate;
    f->bytes = bytes;
    return bytes >= 4;
}

// The bit rate is left out because it may change from frame to frame within one stream.
bool SameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

}  // namespace

// Checks that the given number of frame headers follow each other in memory. Only headers must be
// present: after a first frame of 418 bytes, bytes 418 to 421 are enough to confirm the second,
// otherwise the answer is kNeedMore.
MpegAudioChain MpegAudioFramesChain(ByteView bytes, unsigned frames) {
    FrameHeader first;
    std::size_t at = 0;
    for (unsigned i = 0; i < frames; ++i) {
        FrameHeader f;
        if (!bytes.Has(at, 4)) return MpegAudioChain::kNeedMore;
        if (!ParseFrame(bytes.data() + at, &f)) return MpegAudioChain::kNo;
        if (i > 0 && !SameStream(first, f)) return MpegAudioChain::kNo;
        if (i == 0) first = f;
        at += f.bytes;
    }
    return MpegAudioChain::kYes;
}

// Skips a leading ID3v2 tag, counts matching frames and adds a trailing ID3v1 tag if there is one.
WalkEnd WalkMpegAudio(ByteReader& reader) {
    std::uint64_t at = 0;
    std::array<unsigned char, 10> tag{};
    if (!reader.Read(0, tag)) return Unknown();
    if (tag[0] == 'I' && tag[1] == 'D' && tag[2] == '3') {
        std::uint64_t size = 0;
        // The size uses seven bits per byte: 00 00 02 01 is 257. With the 10-byte header, audio is
        // expected from 267, or 277 when the footer flag is set.
        for (int i = 6; i < 10; ++i) size = size << 7 | (tag[i] & 0x7F);
        at = 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }
    // Some encoders pad the tag with more zeros than its size says.
    for (unsigned skipped = 0; skipped < 4096; ++skipped) {
        std::uint8_t b = 0;
        if (!reader.U8(at, &b) || b != 0) break;
        ++at;
    }
    FrameHeader first;
    unsigned frames = 0;
    for (;;) {
        std::array<unsigned char, 4> h{};
        FrameHeader f;
        if (!reader.Read(at, h) || !ParseFrame(h.data(), &f)) break;
        if (frames > 0 && !SameStream(first, f)) break;
        if (frames == 0) first = f;
        if (f.bytes > reader.Limit() || at > reader.Limit() - f.bytes) break;  // the last frame is cut
        at += f.bytes;
        ++frames;
    }
    // A frame header is short enough to turn up by chance, so fewer than four in a row are not
    // accepted as a file.
    if (frames < 4) return frames == 0 && at < kEarlyBytes ? Broken() : Unknown();
    std::array<unsigned char, 3> trailer{};
    // The tag has a fixed 128 bytes; reading its last byte proves that all of it lies within the
    // limit.
    if (reader.Read(at, trailer) && trailer[0] == 'T' && trailer[1] == 'A' && trailer[2] == 'G' &&
        reader.Read(at + 127, std::span(trailer.data(), 1)))
        at += 128;  // ID3v1
    return EndAt(at);
}

}  // namespace sl::signature::ends
