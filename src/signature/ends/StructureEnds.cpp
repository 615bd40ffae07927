// The end finders of the formats walked from their structure.

#include "signature/ends/StructureEnds.h"

#include <algorithm>

#include "signature/ends/ContextReader.h"

namespace sl::signature {

using ends::Verdict;

// Finds where a carved file ends by running a format's walk over a ContextReader, and recognises
// tar and untagged mp3 starts. WalkCarve turns the walk's verdict into an optional: a positive
// end, 0 for a broken structure, or nothing when the reader has no bytes or the walk is undecided.
// Most finders test only whether a value is present, so a 0 is returned as the answer and just an
// empty optional leads to the fallback. Pdf and zip use no walk; they hand a ChunkSearch to
// ChunkedRead and look for the last end marker.
std::optional<std::uint64_t> WalkCarve(SignatureContext& context, std::uint64_t budget,
                                       ends::WalkEnd (*walk)(ends::ByteReader&)) {
    ends::ContextReader reader(context, budget);
    if (reader.Limit() == 0) return std::nullopt;
    const ends::WalkEnd result = walk(reader);
    if (result.verdict == Verdict::kBroken) return 0;
    // An end of 0 reported with kEnd becomes no answer, because 0 from this function already means
    // broken.
    if (result.verdict == Verdict::kEnd && result.end > 0) return result.end;
    return std::nullopt;
}

std::uint64_t IsoMediaEnd(SignatureContext& context, ByteView b) {
    if (auto end = WalkCarve(context, kBudget6GiB, ends::WalkIsoMedia)) return *end;
    // The text at offset 8 picks the fallback: a start reading "iso" or "mp42" there goes to
    // Mp4End, others to the plain chunked read.
    return b.Matches(8, "iso") || b.Matches(8, "mp42") ? Mp4End(context, b) : ChunkedRead(context, kBudget6GiB);
}

std::uint64_t MatroskaEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget64GiB, ends::WalkMatroska)) return *end;
    return ChunkedRead(context, kBudget64GiB);
}

std::uint64_t FlvEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget6GiB, ends::WalkFlv)) return *end;
    return ChunkedRead(context, kBudget6GiB);
}

std::uint64_t MpegPsEnd(SignatureContext& context, ByteView b) {
    if (b.Matches(0, "\x00\x00\x01\xBA")) {
        // Unlike the other walking finders, this one does not accept 0: a broken walk goes on to
        // MpegEnd as an undecided one does.
        if (auto end = WalkCarve(context, kBudget6GiB, ends::WalkMpegPs); end && *end != 0) return *end;
    }
    return MpegEnd(context, b);
}

std::uint64_t Mp3End(SignatureContext& context, ByteView b) {
    if (auto end = WalkCarve(context, kBudget2GiB, ends::WalkMpegAudio)) return *end;
    // The fallback without an ID3 start reads under a much smaller budget than the walk, 256 MiB
    // against 2 GiB.
    return b.Matches(0, "ID3") ? Id3v1End(context, b) : ChunkedRead(context, kBudget256MiB);
}

std::uint64_t GzipEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget6GiB, ends::WalkGzip)) return *end;
    return ChunkedRead(context, kBudget6GiB);
}

std::uint64_t TarEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget6GiB, ends::WalkTar)) return *end;
    return ChunkedRead(context, kBudget6GiB);
}

std::uint64_t SevenZipWalkEnd(SignatureContext& context, ByteView b) {
    if (auto end = WalkCarve(context, kBudget4GiB, ends::WalkSevenZip)) return *end;
    return SevenZipEnd(context, b);
}

std::uint64_t SqliteEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget4GiB, ends::WalkSqlite)) return *end;
    return ChunkedRead(context, kBudget4GiB);
}

std::uint64_t TiffEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget128MiB, ends::WalkTiff)) return *end;
    return ChunkedRead(context, kBudget128MiB);
}

std::uint64_t PsdEnd(SignatureContext& context, ByteView) {
    if (auto end = WalkCarve(context, kBudget128MiB, ends::WalkPsd)) return *end;
    return ChunkedRead(context, kBudget128MiB);
}

namespace {

// The last "%%EOF" (with its line end) before the next file's start; an
// incremental update appends another, so the search goes on until the next
// start, or until a stretch with no further one.
class PdfLastEofSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        ByteView bytes = chunk.bytes;
        // Bytes from the next file's start onward are cut off first, so a marker belonging to that
        // file cannot become this one's end.
        if (chunk.nextStart) bytes = bytes.Sub(0, static_cast<std::size_t>(*chunk.nextStart - chunk.fileOffset));
        if (auto hit = FindLastBytes(bytes, "%%EOF")) {
            // The end is the offset just past the marker and its line break: "%%EOF" at 100
            // followed by CR LF gives 105, then 107.
            std::size_t end = *hit + 5;
            if (bytes.U8(end) == '\r') ++end;
            if (end < bytes.size() && bytes.U8(end) == '\n') ++end;
            // A hit in a later chunk replaces the earlier candidate, which is how the end moves on
            // to the last update.
            candidate = chunk.fileOffset + end;
        }
        if (chunk.nextStart) return candidate;
        // The stretch runs from the candidate to the chunk's end, across chunks. With a candidate
        // at 1 MiB, a chunk ending at 5 MiB lets the search go on, and one ending any later
        // settles it.
        if (candidate && chunk.fileOffset + chunk.bytes.size() - *candidate > kQuietStretch) return candidate;
        return std::nullopt;
    }
    static constexpr std::uint64_t kQuietStretch = 4 * kMiB;
    std::optional<std::uint64_t> candidate;
};

}  // namespace

std::uint64_t PdfIncrementalEnd(SignatureContext& context, ByteView b) {
    PdfLastEofSearch search;
    // A short document may hold its marker in b already, so the search starts with that candidate,
    // as an offset from the file's start.
    if (auto hit = FindLastBytes(b, "%%EOF")) {
        std::size_t end = *hit + 5;
        if (b.U8(end) == '\r') ++end;
        if (end < b.size() && b.U8(end) == '\n') ++end;
        search.candidate = end;
    }
    const std::uint64_t reached = ChunkedRead(context, kBudget1GiB, &search);
    // The candidate outlives the read, so it still counts when the read stops for another reason
    // than the search. It is taken only if it lies within the bytes reached; otherwise PdfEnd
    // decides.
    if (search.candidate && *search.candidate <= reached) return *search.candidate;
    return PdfEnd(context, b);
}

namespace {

// The last end-of-central-directory record before the next file's start,
// with the archive comment whose length it gives. A zip64 archive keeps this
// record after its zip64 end record and locator, so the same rule ends it.
class ZipEndRecordSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        constexpr std::size_t kRecordBytes = 22;
        auto hit = FindLastMarker(chunk, "PK\x05\x06");
        if (!hit) return std::nullopt;
        // The comment length lies in the record; a record cut by the chunk's
        // end is measured without it.
        const std::uint64_t comment = chunk.bytes.Has(*hit, kRecordBytes) ? chunk.bytes.U16(*hit + 20) : 0;
        return chunk.fileOffset + *hit + kRecordBytes + comment;
    }
};

}  // namespace

std::uint64_t ZipWithCommentEnd(SignatureContext& context, ByteView) {
    ZipEndRecordSearch search;
    return ChunkedRead(context, kBudget4GiB, &search);
}

std::uint64_t OoxmlWithCommentEnd(SignatureContext& context, ByteView) {
    ZipEndRecordSearch search;
    return ChunkedRead(context, kBudgetOoxml, &search);
}

FileType RecogniseTar(SignatureContext&, ByteView b) { return ends::IsTarHeader(b) ? FileType::Tar : kNotRecognised; }

FileType RecogniseMp3Frames(SignatureContext& context, ByteView b) {
    constexpr unsigned kFrames = 4;
    constexpr std::size_t kProbeBytes = 4 * 1441 + 4;  // four of the largest layer III frames
    // A frame header opens with eleven set bits: all of the first byte and the top three of the
    // second. This turns away most sectors before any chain is followed.
    if (b.size() < 4 || b.U8(0) != 0xFF || (b.U8(1) & 0xE0) != 0xE0) return kNotRecognised;
    // The headers within the first sector must chain before more is read.
    const ends::MpegAudioChain inSector = ends::MpegAudioFramesChain(b, kFrames);
    if (inSector == ends::MpegAudioChain::kYes) return FileType::Mp3;
    if (inSector == ends::MpegAudioChain::kNo) return kNotRecognised;
    const std::uint32_t s = context.sectorSize;
    if (s == 0 || b.size() != s || context.reader == nullptr) return kNotRecognised;
    // Rounded up to whole sectors: 5768 probe bytes at 512 per sector need 12 sectors, 6144 bytes.
    const auto sectors = static_cast<std::uint32_t>((kProbeBytes + s - 1) / s);
    // The count is checked first so that the subtraction cannot wrap; a start too close to the
    // disk's end for a whole probe is not recognised.
    if (context.reader->sectorCount < sectors || context.currentSector > context.reader->sectorCount - sectors) return kNotRecognised;
    auto probe = Probe(context, std::size_t{sectors} * s);
    // The probe begins again at the current sector, so the chain is followed from its first frame
    // rather than resumed.
    if (!ReadDiskSectors(context, context.currentSector, sectors, probe)) return kNotRecognised;
    // No more is read after this, so a chain still undecided here counts as not recognised.
    return ends::MpegAudioFramesChain(ByteView(probe.data(), probe.size()), kFrames) == ends::MpegAudioChain::kYes
               ? FileType::Mp3
               : kNotRecognised;
}

}  // namespace sl::signature
