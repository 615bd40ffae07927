#pragma once
// Pieces shared by the recognisers, the end finders and the table: the row
// type, the chunked read that end finders use, and small byte searches.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ByteView.h"
#include "signature/Signatures.h"

namespace sl::signature {

// Answers the row's code (or, for families that share one test, the code of
// the kind found), or kNotRecognised. Deterministic for the same bytes and
// context, so consecutive rows that share it need only one call.
using Recogniser = FileType (*)(SignatureContext& context, ByteView bytes);
// The carved file's size in bytes, given its first sector.
using EndFinder = std::uint64_t (*)(SignatureContext& context, ByteView bytes);

// First bytes a recogniser can possibly answer for: the dispatch skips it for
// any other first byte. kAnyFirstByte for tests that look elsewhere first.
struct FirstBytes {
    std::uint64_t bits[4] = {0, 0, 0, 0};
    constexpr FirstBytes() = default;
    constexpr FirstBytes(std::initializer_list<unsigned> values) {
        for (unsigned v : values) bits[(v >> 6) & 3] |= std::uint64_t{1} << (v & 63);
    }
    static constexpr FirstBytes Any() {
        FirstBytes all;
        for (auto& word : all.bits) word = ~std::uint64_t{0};
        return all;
    }
    constexpr bool Contains(unsigned char b) const { return (bits[b >> 6] >> (b & 63)) & 1; }
};

struct SignatureRow {
    const char* extension;
    FileType code;
    Recogniser recognise;
    EndFinder findEnd;  // null: recognised but never carved
    // The size comes from a header or the compound-file tables rather than an
    // end search: the sweep still examines the sectors inside such a file,
    // since the stated size may be wrong.
    bool sizeFromHeader;
    FirstBytes firstBytes;
};

std::span<const SignatureRow> SignatureTable();
// The first row carrying code (its extension names carved files), or null.
const SignatureRow* FirstRowWithCode(FileType code);
// The first row whose extension equals extension without regard to case.
const SignatureRow* FindRowByExtension(std::string_view extension);

struct Recognition {
    FileType code = kNotRecognised;
    const SignatureRow* row = nullptr;  // the row whose recogniser answered
};
// Tries the rows in table order, skipping those that cannot answer for the
// sector's first byte; with skipMpeg the MPEG program/elementary stream row
// is left out (MPEG starts do not end an MPEG file).
Recognition RecogniseSector(SignatureContext& context, ByteView bytes, bool skipMpeg = false);
// The same by walking every row: the reference the dispatch must agree with.
Recognition RecogniseSectorLinear(SignatureContext& context, ByteView bytes);

// Budgets: the most an end finder reads after the first sector.
inline constexpr std::uint64_t kMiB = 0x100000;
inline constexpr std::uint64_t kGiB = 0x40000000;
inline constexpr std::uint64_t kBudget8MiB = 8 * kMiB;
inline constexpr std::uint64_t kBudget128MiB = 0x8000000;
inline constexpr std::uint64_t kBudget256MiB = 0x10000000;
inline constexpr std::uint64_t kBudget1GiB = kGiB;
inline constexpr std::uint64_t kBudget2GiB = 2 * kGiB;
inline constexpr std::uint64_t kBudget4GiB = 4 * kGiB;
inline constexpr std::uint64_t kBudget6GiB = 6 * kGiB;
inline constexpr std::uint64_t kBudget64GiB = 64 * kGiB;
inline constexpr std::uint64_t kBudgetOoxml = 0x7FFFFFF;

// One chunk handed to a marker search: the bytes read and their offset from
// the file start.
struct Chunk {
    ByteView bytes;
    std::uint64_t fileOffset = 0;
    // Where the next file starts inside this chunk (file offset), if it does.
    std::optional<std::uint64_t> nextStart;
};

// The marker search of a chunk: a size when the marker ends the file.
class ChunkSearch {
public:
    virtual ~ChunkSearch() = default;
    virtual std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) = 0;
};

// Reads the sectors after the first in 64 KiB chunks (at most budget bytes),
// runs the next-file test on each sector and the marker search (if any) on
// each whole chunk. Returns the size reached: where the next file starts,
// where the marker search ended the file, or where the budget, a failed read
// or a non-zero progress answer stopped the search. mpegStartsCount false
// keeps MPEG starts from ending the file.
// ReadSectors through the context's window: the sectors the window holds are
// copied from it, the rest read from the disk. Same results as ReadSectors.
int ReadThroughWindow(SignatureContext& context, std::uint64_t sector, std::uint32_t count, unsigned char* out,
                      std::int32_t* got);

std::uint64_t ChunkedRead(SignatureContext& context, std::uint64_t budget, ChunkSearch* search = nullptr,
                          bool mpegStartsCount = true);
// The end finder that is the chunked read alone, for each budget in use.
template <std::uint64_t Budget>
std::uint64_t NextStartEnd(SignatureContext& context, ByteView) {
    return ChunkedRead(context, Budget);
}

// Whether a sector starts another file or is a file-system structure.
bool IsNextFileStart(SignatureContext& context, ByteView sector, bool mpegStartsCount);

// Offset of the first occurrence of needle in hay at or after from.
std::optional<std::size_t> FindBytes(ByteView hay, std::string_view needle, std::size_t from = 0);
std::optional<std::size_t> FindLastBytes(ByteView hay, std::string_view needle);
// The last occurrence of an end marker in a chunk (offset in the chunk). When
// the next file starts inside the chunk, the last marker before that start
// wins: a marker behind it is the next file's own (a zip right before a docx
// would otherwise take the docx's end record and swallow it). Without one
// before the start, the last in the whole chunk counts, which keeps files
// whose own data holds a sector that looks like a start.
std::optional<std::size_t> FindLastMarker(const Chunk& chunk, std::string_view needle);

// Ends the file a fixed number of bytes after the start of the last marker
// in a chunk (zip end record, 7z end header).
class LastMarkerSearch final : public ChunkSearch {
public:
    LastMarkerSearch(std::string_view marker, std::uint64_t endAfterStart)
        : marker_(marker), endAfterStart_(endAfterStart) {}
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        if (auto hit = FindLastMarker(chunk, marker_)) return chunk.fileOffset + *hit + endAfterStart_;
        return std::nullopt;
    }

private:
    std::string_view marker_;
    std::uint64_t endAfterStart_;
};
// True when every byte from offset end to the end of its sector (in file
// offsets, sectors of sectorSize) is zero, or end is exactly a sector end.
bool IsPadded(const Chunk& chunk, std::size_t end, std::uint32_t sectorSize);
// Every occurrence of marker in turn; the first padded one ends the file
// right after it.
std::optional<std::uint64_t> FirstPaddedMarkerEnd(const Chunk& chunk, std::string_view marker,
                                                  std::uint32_t sectorSize);

// Reads count bytes at a file offset (relative to the context's start sector)
// through the reader into out; false on a failed read. For small header reads.
bool ReadFileBytes(SignatureContext& context, std::uint64_t fileOffset, std::span<unsigned char> out);
// Reads count whole sectors at an absolute sector into out (count * sector
// size bytes); false when the reads fail or pass the target's end.
bool ReadDiskSectors(SignatureContext& context, std::uint64_t sector, std::uint32_t count,
                     std::span<unsigned char> out);
// The context's probe buffer grown to at least bytes (recognisers that read
// further sectors use it; the chunk being examined stays in scratch).
std::span<unsigned char> Probe(SignatureContext& context, std::size_t bytes);

// The recognisers and end finders, by family.
FileType RecogniseMpeg(SignatureContext&, ByteView);
std::uint64_t MpegEnd(SignatureContext&, ByteView);
FileType RecogniseMp4(SignatureContext&, ByteView);
std::uint64_t Mp4End(SignatureContext&, ByteView);
FileType RecogniseRealMedia(SignatureContext&, ByteView);
std::uint64_t RealMediaEnd(SignatureContext&, ByteView);
FileType RecogniseAsf(SignatureContext&, ByteView);
std::uint64_t AsfEnd(SignatureContext&, ByteView);
FileType RecogniseSwf(SignatureContext&, ByteView);
std::uint64_t SwfEnd(SignatureContext&, ByteView);
FileType RecogniseAvi(SignatureContext&, ByteView);
std::uint64_t AviEnd(SignatureContext&, ByteView);
FileType RecogniseFlv(SignatureContext&, ByteView);
FileType Recognise3gp(SignatureContext&, ByteView);
FileType RecogniseMkv(SignatureContext&, ByteView);
FileType RecogniseTs(SignatureContext&, ByteView);
std::uint64_t TsEnd(SignatureContext&, ByteView);
FileType RecogniseM2ts(SignatureContext&, ByteView);
FileType RecogniseMxf(SignatureContext&, ByteView);
FileType RecogniseMov(SignatureContext&, ByteView);

FileType RecogniseMp3(SignatureContext&, ByteView);
std::uint64_t Id3v1End(SignatureContext&, ByteView);
FileType RecogniseMidi(SignatureContext&, ByteView);
std::uint64_t MidiEnd(SignatureContext&, ByteView);
FileType RecogniseApe(SignatureContext&, ByteView);
std::uint64_t ApeEnd(SignatureContext&, ByteView);
FileType RecogniseWav(SignatureContext&, ByteView);
std::uint64_t RiffEnd(SignatureContext&, ByteView);
FileType RecogniseMp2(SignatureContext&, ByteView);
FileType RecogniseMmf(SignatureContext&, ByteView);

FileType RecogniseGif(SignatureContext&, ByteView);
std::uint64_t GifEnd(SignatureContext&, ByteView);
FileType RecogniseBmp(SignatureContext&, ByteView);
std::uint64_t BmpEnd(SignatureContext&, ByteView);
FileType RecogniseJpeg(SignatureContext&, ByteView);
std::uint64_t JpegEnd(SignatureContext&, ByteView);
FileType RecognisePng(SignatureContext&, ByteView);
std::uint64_t PngEnd(SignatureContext&, ByteView);
FileType RecognisePsd(SignatureContext&, ByteView);
FileType RecogniseTiff(SignatureContext&, ByteView);
FileType RecogniseIco(SignatureContext&, ByteView);
std::uint64_t IcoEnd(SignatureContext&, ByteView);

FileType RecogniseOle2(SignatureContext&, ByteView);
std::uint64_t Ole2End(SignatureContext&, ByteView);
FileType RecogniseOoxml(SignatureContext&, ByteView);
std::uint64_t ZipEnd(SignatureContext&, ByteView);
std::uint64_t OoxmlEnd(SignatureContext&, ByteView);
FileType RecognisePdf(SignatureContext&, ByteView);
std::uint64_t PdfEnd(SignatureContext&, ByteView);
FileType RecogniseFla(SignatureContext&, ByteView);

FileType RecogniseGzip(SignatureContext&, ByteView);
FileType Recognise7z(SignatureContext&, ByteView);
std::uint64_t SevenZipEnd(SignatureContext&, ByteView);
FileType RecogniseZip(SignatureContext&, ByteView);
FileType RecogniseRar(SignatureContext&, ByteView);
std::uint64_t RarEnd(SignatureContext&, ByteView);
FileType RecogniseCab(SignatureContext&, ByteView);
std::uint64_t CabEnd(SignatureContext&, ByteView);

FileType RecognisePe(SignatureContext&, ByteView);
FileType RecogniseGhost(SignatureContext&, ByteView);
FileType RecogniseSqlite(SignatureContext&, ByteView);
FileType RecogniseDbx(SignatureContext&, ByteView);
FileType RecognisePst(SignatureContext&, ByteView);
FileType RecogniseTtf(SignatureContext&, ByteView);
std::uint64_t TtfEnd(SignatureContext&, ByteView);

}  // namespace sl::signature
