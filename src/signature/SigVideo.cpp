// Video containers: MPEG program and elementary streams, MP4/3GP/QuickTime,
// RealMedia, ASF, SWF, AVI, FLV, Matroska, MPEG transport streams (plain and
// 192-byte M2TS), MXF.

#include <algorithm>

#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

// Recognises video containers and streams by their start and finds their size. Some headers state
// a length, as in ASF, AVI and uncompressed SWF; for others a search object looks for an end
// marker while ChunkedRead goes through the data. Transport streams have no such marker, so
// TsPacketRun counts sync bytes at packet distance instead. RecogniseTs and TsEnd share tsRanges
// in the context: TsEnd records the sectors of each stream it measures, and RecogniseTs refuses
// starts inside them when tsCheck is set.
constexpr std::string_view kPackStart = "\x00\x00\x01\xBA"sv;
constexpr std::string_view kSystemHeader = "\x00\x00\x01\xBB"sv;
constexpr std::string_view kSequenceHeader = "\x00\x00\x01\xB3"sv;
constexpr std::string_view kGopHeader = "\x00\x00\x01\xB8"sv;
constexpr std::string_view kSequenceEnd = "\x00\x00\x01\xB7"sv;
constexpr std::string_view kProgramEnd = "\x00\x00\x01\xB9"sv;

constexpr std::string_view kAsfHeaderGuid = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv;
constexpr std::string_view kAsfFilePropertiesGuid =
    "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"sv;
constexpr std::string_view kMxfHeaderKey = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\x00"sv;
constexpr std::string_view kRealMediaIndex =
    "INDX\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00"sv;
constexpr std::string_view kMp4FreeMarker = "freeIsoMedia File Produced"sv;
constexpr std::string_view kPatStart = "\x00\x00\xB0\x11\x00\x00\xC1\x00"sv;

constexpr std::size_t kTsPacket = 188;
constexpr unsigned char kTsSync = 0x47;
constexpr std::size_t kTsProbeBytes = 4096;
// The last sync byte tested is at 21 * 188 = 3948, which lies inside the 4096 bytes probed.
constexpr std::size_t kTsProbePackets = 22;

// A start code within the first 32 bytes (wholly inside them).
bool StartCodeNearStart(ByteView bytes, std::string_view code) {
    return FindBytes(bytes.Sub(0, 32), code, 1).has_value();
}

// Takes a marker as the end only where padding follows it, so the same bytes in the middle of a
// stream do not cut the file short.
class PaddedMarkerSearch final : public ChunkSearch {
public:
    explicit PaddedMarkerSearch(std::string_view marker) : marker_(marker) {}
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) override {
        return FirstPaddedMarkerEnd(chunk, marker_, sectorSize);
    }

private:
    std::string_view marker_;
};

// Unlike the padded search, this takes the first hit whatever follows it, so it needs a marker
// long enough not to turn up by chance.
class FirstMarkerSearch final : public ChunkSearch {
public:
    explicit FirstMarkerSearch(std::string_view marker) : marker_(marker) {}
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        if (auto hit = FindBytes(chunk.bytes, marker_)) return chunk.fileOffset + *hit + marker_.size();
        return std::nullopt;
    }

private:
    std::string_view marker_;
};

// Encoders that write this marker follow it with a run of text; the file ends
// where that run stops.
class Mp4FreeSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        auto hit = FindBytes(chunk.bytes, kMp4FreeMarker);
        if (!hit) return std::nullopt;
        // The run stops at the first zero byte. It is not followed into the next chunk: if no zero
        // comes, the end of this chunk is the size.
        std::size_t end = *hit + kMp4FreeMarker.size();
        while (end < chunk.bytes.size() && chunk.bytes.data()[end] != 0) ++end;
        return chunk.fileOffset + end;
    }
};

// Counts the packets from the file start whose first byte is the sync byte,
// up to the first that is not.
class TsPacketRun final : public ChunkSearch {
public:
    // The position of the next packet is kept as a file offset, so packets may cross chunk
    // borders. After a 512-byte first sector it stands at 564, and a chunk starting at 512 is
    // tested at index 52. The test against fileOffset keeps the unsigned difference from wrapping,
    // so chunks must come in order and without gaps.
    void Scan(ByteView bytes, std::uint64_t fileOffset) {
        while (!broken_ && nextPacket_ >= fileOffset && nextPacket_ - fileOffset < bytes.size()) {
            if (bytes.U8(static_cast<std::size_t>(nextPacket_ - fileOffset)) != kTsSync) {
                broken_ = true;
                break;
            }
            nextPacket_ += kTsPacket;
        }
    }
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        Scan(chunk.bytes, chunk.fileOffset);
        // Once the run has broken nothing read later can change the size.
        if (broken_) return chunk.nextStart ? std::min(*chunk.nextStart, nextPacket_) : nextPacket_;
        return std::nullopt;
    }
    // This may lie past the bytes read, since a packet counts as soon as its sync byte is seen:
    // three packets give 564 even if just 512 bytes were there.
    std::uint64_t RunEnd() const { return nextPacket_; }

private:
    std::uint64_t nextPacket_ = 0;
    bool broken_ = false;
};

}  // namespace

FileType RecogniseMpeg(SignatureContext&, ByteView b) {
    if (b.size() <= 15) return kNotRecognised;
    // A single start code is weak evidence, so a second one that belongs near it is needed: a
    // system header after a pack, or a group header after a sequence.
    if (b.Matches(0, kPackStart) && StartCodeNearStart(b, kSystemHeader)) return FileType::Mpeg;
    if (b.Matches(0, kSequenceHeader) && StartCodeNearStart(b, kGopHeader)) return FileType::Mpeg;
    return kNotRecognised;
}

std::uint64_t MpegEnd(SignatureContext& context, ByteView b) {
    // A stream that starts with a sequence header is a bare video stream and closes with the
    // sequence end code; a program stream closes with the program end code.
    PaddedMarkerSearch search(b.Matches(0, kSequenceHeader) ? kSequenceEnd : kProgramEnd);
    // Pack and sequence headers recur all through an MPEG stream, so they must not be taken for
    // the start of another file here.
    return ChunkedRead(context, kBudget6GiB, &search, /*mpegStartsCount=*/false);
}

FileType RecogniseMp4(SignatureContext&, ByteView b) {
    if (b.size() < 32 || !b.Matches(4, "ftyp")) return kNotRecognised;
    return b.Matches(8, "iso") || b.Matches(8, "mp42") ? FileType::Mp4 : kNotRecognised;
}

std::uint64_t Mp4End(SignatureContext& context, ByteView) {
    Mp4FreeSearch search;
    return ChunkedRead(context, kBudget6GiB, &search);
}

FileType RecogniseRealMedia(SignatureContext&, ByteView b) { return b.Matches(0, ".RMF") ? FileType::RealMedia : kNotRecognised; }

std::uint64_t RealMediaEnd(SignatureContext& context, ByteView) {
    FirstMarkerSearch search(kRealMediaIndex);
    return ChunkedRead(context, kBudget6GiB, &search);
}

FileType RecogniseAsf(SignatureContext&, ByteView b) {
    return b.size() > 23 && b.Matches(0, kAsfHeaderGuid) ? FileType::Asf : kNotRecognised;
}

// The file properties object carries the file size unless the file is a
// broadcast (live) stream, whose size is not known when the header is written.
std::uint64_t AsfEnd(SignatureContext& context, ByteView b) {
    constexpr std::size_t kFileSizeOffset = 40;
    constexpr std::size_t kFlagsOffset = 88;
    constexpr std::uint32_t kBroadcastFlag = 1;
    const std::uint64_t oneSector = context.sectorSize;
    // The search starts behind the 30 bytes of the ASF header object, where the objects inside it
    // begin.
    auto object = FindBytes(b, kAsfFilePropertiesGuid, 30);
    // The flags lie behind the file size, so this one check covers both reads. An object cut off
    // by the end of b gives one sector.
    if (!object || !b.Has(*object + kFlagsOffset, 4)) return oneSector;
    if (b.U32(*object + kFlagsOffset) & kBroadcastFlag) return oneSector;
    return std::min<std::uint64_t>(b.U64(*object + kFileSizeOffset), kBudget256MiB);
}

FileType RecogniseSwf(SignatureContext&, ByteView b) {
    if (b.size() <= 7) return kNotRecognised;
    const std::uint8_t version = b.U8(3);
    // Compressed movies came with version 6, so CWS with a lower version is refused. FWS is taken
    // for versions below 6.
    if (b.Matches(0, "CWS") && version >= 6 && version <= 15) return FileType::Swf;
    if (b.Matches(0, "FWS") && version < 6) return FileType::Swf;
    return kNotRecognised;
}

// A compressed movie's header holds its uncompressed length only.
std::uint64_t SwfEnd(SignatureContext& context, ByteView b) {
    if (b.Matches(0, "FWS")) return std::min<std::uint64_t>(b.U32(4), kBudget256MiB);
    return context.sectorSize;
}

FileType RecogniseAvi(SignatureContext&, ByteView b) {
    return b.size() > 15 && b.Matches(0, "RIFF") && b.Matches(8, "AVI ") && b.Matches(12, "LIST") ? FileType::Avi
                                                                                                 : kNotRecognised;
}

std::uint64_t AviEnd(SignatureContext& context, ByteView b) {
    // The RIFF length leaves out its own 8-byte chunk header: 1000 means a file of 1008 bytes. The
    // sum is made in 64 bits, so a length near 4 GiB does not wrap.
    if (b.U32(4) <= 15) return context.sectorSize;
    return std::uint64_t{b.U32(4)} + 8;
}

FileType RecogniseFlv(SignatureContext&, ByteView b) {
    // The four bytes at offset 5 are the big-endian header length, 9 in version 1. The flags at
    // offset 4 are not tested.
    return b.size() > 15 && b.Matches(0, "FLV\x01"sv) && b.Matches(5, "\x00\x00\x00\x09"sv) ? FileType::Flv : kNotRecognised;
}

FileType Recognise3gp(SignatureContext&, ByteView b) {
    return b.size() >= 32 && b.Matches(4, "ftyp") && b.Matches(8, "3gp") ? FileType::ThreeGp : kNotRecognised;
}

FileType RecogniseMkv(SignatureContext&, ByteView b) {
    return b.size() > 15 && b.Matches(0, "\x1A\x45\xDF\xA3"sv) ? FileType::Mkv : kNotRecognised;
}

FileType RecogniseTs(SignatureContext& context, ByteView b) {
    if (b.size() < kTsPacket || b.U8(0) != kTsSync) return kNotRecognised;
    if (b.U8(1) == 0 && b.U8(2) == 0 && b.U8(3) == 0) return kNotRecognised;
    // The sync byte must recur in all packets that start inside b; for 512 bytes these are at 0,
    // 188 and 376.
    for (std::size_t at = 0; at < b.size(); at += kTsPacket)
        if (b.U8(at) != kTsSync) return kNotRecognised;

    const std::uint32_t s = context.sectorSize;
    if (s == 0) return kNotRecognised;
    // Rounds up to whole sectors: 8 for 512-byte sectors, 1 for 4096-byte ones. The probe is
    // therefore never shorter than 4096 bytes.
    const auto sectors = static_cast<std::uint32_t>((kTsProbeBytes + s - 1) / s);
    auto probe = Probe(context, std::size_t{sectors} * s);
    if (!ReadDiskSectors(context, context.currentSector, sectors, probe)) return kNotRecognised;
    for (std::size_t k = 0; k < kTsProbePackets; ++k)
        if (probe[k * kTsPacket] != kTsSync) return kNotRecognised;

    if (context.tsCheck) {
        // A sector whose predecessor holds packets in step with it continues
        // a stream rather than starting one.
        if (context.currentSector > 0) {
            auto before = Probe(context, s);
            if (!ReadDiskSectors(context, context.currentSector - 1, 1, before)) return kNotRecognised;
            // Steps back from the sector's start in whole packets. With 512-byte sectors it looks
            // at 324 and 136, and one sync byte there is enough to refuse.
            for (std::size_t k = 1; k <= s / kTsPacket; ++k)
                if (before[s - kTsPacket * k] == kTsSync) return kNotRecognised;
        }
        for (const auto& range : context.tsRanges)
            if (range.Contains(context.currentSector)) return kNotRecognised;
    }
    return FileType::Ts;
}

std::uint64_t TsEnd(SignatureContext& context, ByteView b) {
    TsPacketRun run;
    // The first sector must be scanned before the chunks. If they begin behind it, a run still
    // standing at 0 would never advance.
    run.Scan(b, 0);
    const std::uint64_t reached = ChunkedRead(context, kBudget64GiB, &run);
    // The run may point past the last byte read, and the reading may go past the run, so the
    // smaller value counts.
    const std::uint64_t size = std::min(reached, run.RunEnd());
    const std::uint32_t s = context.sectorSize;
    if (s != 0 && size != 0) {
        // Rounds up, so a last sector that is partly used is also in the range: 940 bytes take 2
        // sectors of 512.
        const std::uint64_t sectors = size / s + (size % s != 0 ? 1 : 0);
        context.tsRanges.push_back(Range::Clamped(context.startSector, sectors));
    }
    return size;
}

// The first packet of an M2TS file holds the program association table; later
// packets of the same stream repeat it with a running time stamp.
FileType RecogniseM2ts(SignatureContext& context, ByteView b) {
    // Offset 8 is behind the 4-byte time stamp and the 4-byte packet header. The 16 bytes asked
    // for just hold the 8 bytes compared.
    if (b.size() < 16 || !b.Matches(8, kPatStart)) return kNotRecognised;
    // A zero time stamp passes in any case; another value passes only while mtsFollows is not set.
    return b.U32(0) == 0 || !context.mtsFollows ? FileType::M2ts : kNotRecognised;
}

FileType RecogniseMxf(SignatureContext&, ByteView b) { return b.Matches(0, kMxfHeaderKey) ? FileType::Mxf : kNotRecognised; }

FileType RecogniseMov(SignatureContext&, ByteView b) {
    if (b.size() <= 15) return kNotRecognised;
    if (b.Matches(0, "moov")) return FileType::Mov;
    return b.Matches(4, "ftyp") && b.Matches(8, "qt  ") ? FileType::Mov : kNotRecognised;
}

}  // namespace sl::signature
