// Pictures: GIF, BMP, JPEG (JFIF and Exif), PNG, Photoshop, TIFF, icons.

#include <algorithm>

#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kGifTrailer = "\x00\x3B"sv;
constexpr std::string_view kPngEnd = "IEND\xAE\x42\x60\x82"sv;
constexpr std::string_view kJpegEnd = "\xFF\xD9"sv;

constexpr std::size_t kIcoDirectoryOffset = 6;
constexpr std::size_t kIcoEntryBytes = 16;

// A marker followed only by zeros to the end of its sector is the real end
// (files are padded with zeros to a sector); the first such one ends the file.
class PaddedEndSearch final : public ChunkSearch {
public:
    explicit PaddedEndSearch(std::string_view marker) : marker_(marker) {}
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) override {
        return FirstPaddedMarkerEnd(chunk, marker_, sectorSize);
    }

private:
    std::string_view marker_;
};

// A JPEG's EOI can also close an embedded thumbnail, so a padded EOI only
// becomes a candidate that a later chunk may replace.
class JpegEndSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) override {
        if (auto end = FirstPaddedMarkerEnd(chunk, kJpegEnd, sectorSize)) candidate = end;
        return std::nullopt;
    }
    std::optional<std::uint64_t> candidate;
};

std::uint64_t MarkerInFirstSectorOrChunks(SignatureContext& context, ByteView b, std::string_view marker,
                                          std::uint64_t budget) {
    if (auto end = FirstPaddedMarkerEnd(Chunk{b, 0, std::nullopt}, marker, context.sectorSize)) return *end;
    PaddedEndSearch search(marker);
    return ChunkedRead(context, budget, &search);
}

// The icon directory: entries whose images follow each other from right
// after the directory. Returns the end of the last image, or nothing.
std::optional<std::uint64_t> IcoImagesEnd(ByteView b) {
    const std::size_t count = b.U16(4);
    if (count == 0 || !b.Has(kIcoDirectoryOffset, count * kIcoEntryBytes)) return std::nullopt;
    std::uint64_t running = kIcoDirectoryOffset + count * kIcoEntryBytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kIcoDirectoryOffset + i * kIcoEntryBytes;
        if (b.U8(entry + 3) != 0 || b.U32(entry + 12) != running) return std::nullopt;
        running += b.U32(entry + 8);
    }
    return running;
}

}  // namespace

FileType RecogniseGif(SignatureContext&, ByteView b) {
    if (b.size() <= 7 || !b.Matches(0, "GIF")) return kNotRecognised;
    const auto digit = [&](std::size_t i) { return b.U8(i) >= '0' && b.U8(i) <= '9'; };
    return digit(3) && digit(4) && b.U8(5) >= 'a' && b.U8(5) <= 'z' ? FileType::Gif : kNotRecognised;
}

std::uint64_t GifEnd(SignatureContext& context, ByteView b) {
    return MarkerInFirstSectorOrChunks(context, b, kGifTrailer, kBudget128MiB);
}

FileType RecogniseBmp(SignatureContext&, ByteView b) {
    if (b.size() < 40 || !(b.Matches(0, "BM") || b.Matches(0, "BA"))) return kNotRecognised;
    // Every header the format defines: OS/2 core (12), info (40), the
    // Adobe masks (52, 56), OS/2 2.x (64), V4 (108) and V5 (124).
    const std::uint32_t header = b.U32(14);
    const bool known = header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
                       header == 108 || header == 124;
    return b.U16(6) == 0 && b.U16(8) == 0 && known ? FileType::Bmp : kNotRecognised;
}

std::uint64_t BmpEnd(SignatureContext& context, ByteView b) {
    const std::uint32_t length = b.U32(2);
    return length == 0 ? context.sectorSize : std::min<std::uint64_t>(length, kBudget128MiB);
}

FileType RecogniseJpeg(SignatureContext&, ByteView b) {
    if (b.size() <= 15) return kNotRecognised;
    if (b.Matches(0, "\xFF\xD8\xFF\xE0"sv) && b.Matches(6, "JFIF")) return FileType::Jpeg;
    if (b.Matches(0, "\xFF\xD8\xFF\xE1"sv) && b.Matches(6, "Exif")) return FileType::Jpeg;
    return kNotRecognised;
}

std::uint64_t JpegEnd(SignatureContext& context, ByteView b) {
    if (auto end = FirstPaddedMarkerEnd(Chunk{b, 0, std::nullopt}, kJpegEnd, context.sectorSize)) return *end;
    JpegEndSearch search;
    const std::uint64_t size = ChunkedRead(context, kBudget128MiB, &search);
    return search.candidate && *search.candidate < size ? *search.candidate : size;
}

FileType RecognisePng(SignatureContext&, ByteView b) {
    return b.Matches(0, "\x89PNG\r\n\x1A\n"sv) ? FileType::Png : kNotRecognised;
}

std::uint64_t PngEnd(SignatureContext& context, ByteView b) {
    return MarkerInFirstSectorOrChunks(context, b, kPngEnd, kBudget128MiB);
}

FileType RecognisePsd(SignatureContext&, ByteView b) {
    return b.size() >= 40 && b.Matches(0, "8BPS") ? FileType::Psd : kNotRecognised;
}

FileType RecogniseTiff(SignatureContext&, ByteView b) {
    return b.Matches(0, "MM\x00\x2A"sv) || b.Matches(0, "II\x2A\x00"sv) ? FileType::Tiff : kNotRecognised;
}

FileType RecogniseIco(SignatureContext&, ByteView b) {
    if (b.size() <= 15 || !b.Matches(0, "\x00\x00\x01\x00"sv)) return kNotRecognised;
    return IcoImagesEnd(b) ? FileType::Ico : kNotRecognised;
}

std::uint64_t IcoEnd(SignatureContext& context, ByteView b) {
    if (auto end = IcoImagesEnd(b)) return *end;
    // A directory longer than the first sector: read it again at full length.
    const std::uint32_t s = context.sectorSize;
    if (s == 0 || s > kIoPieceBytes) return s;
    const auto sectors = static_cast<std::uint32_t>(kIoPieceBytes / s);
    auto probe = Probe(context, kIoPieceBytes);
    if (!ReadDiskSectors(context, context.startSector, sectors, probe)) return s;
    if (auto end = IcoImagesEnd(ByteView(probe.data(), probe.size()))) return *end;
    return s;
}

}  // namespace sl::signature
