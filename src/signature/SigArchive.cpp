// Archives: gzip, 7-Zip, zip, RAR, cabinet files.

#include <algorithm>

#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

// Recognises archives by the bytes at their start and works out how long some of them are. The
// Recognise functions judge only the bytes in b. For 7-Zip and RAR the end functions read on
// through ChunkedRead with a search object that knows the closing marker. CabEnd needs no such
// search, since a cabinet's header states its length.
constexpr std::string_view k7zMagic = "\x37\x7A\xBC\xAF\x27"sv;
// The coder properties of an LZMA-packed header, which 7-Zip writes last.
constexpr std::string_view k7zEndMarker = "\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01\x05\x5D"sv;
constexpr std::uint64_t k7zEndAfterMarker = 27;
// The end-of-archive block of RAR 1.5 to 4.
constexpr std::string_view kRarEndBlock = "\xC4\x3D\x7B\x00\x40\x07\x00"sv;
constexpr std::uint64_t kCabMaxSize = 0x40000000;

class PaddedBlockSearch final : public ChunkSearch {
public:
    explicit PaddedBlockSearch(std::string_view marker) : marker_(marker) {}
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) override {
        return FirstPaddedMarkerEnd(chunk, marker_, sectorSize);
    }

private:
    std::string_view marker_;
};

}  // namespace

// gzip as written by gzip -9 or -1 (the extra flags say which) with at most
// a name field.
FileType RecogniseGzip(SignatureContext&, ByteView b) {
    // At least 16 bytes must be present, which covers the header reads up to offset 9.
    if (b.size() <= 15 || !b.Matches(0, "\x1F\x8B\x08"sv)) return kNotRecognised;
    const std::uint8_t flags = b.U8(3);
    const std::uint8_t extraFlags = b.U8(8);
    const std::uint8_t os = b.U8(9);
    if (flags != 0 && flags != 8) return kNotRecognised;
    if (extraFlags != 2 && extraFlags != 4) return kNotRecognised;
    // The gzip format assigns system codes 0 to 13 and uses 255 for unknown, so 14 to 254 speak
    // for a chance match.
    return os < 14 || os == 0xFF ? FileType::Gzip : kNotRecognised;
}

FileType Recognise7z(SignatureContext&, ByteView b) { return b.Matches(0, k7zMagic) ? FileType::SevenZip : kNotRecognised; }

std::uint64_t SevenZipEnd(SignatureContext& context, ByteView) {
    LastMarkerSearch search(k7zEndMarker, k7zEndAfterMarker);
    return ChunkedRead(context, kBudget4GiB, &search);
}

FileType RecogniseZip(SignatureContext&, ByteView b) {
    return b.size() >= 48 && b.Matches(0, "PK\x03\x04"sv) ? FileType::Zip : kNotRecognised;
}

FileType RecogniseRar(SignatureContext&, ByteView b) {
    return b.Matches(0, "Rar!\x1A\x07\x00"sv) ? FileType::Rar : kNotRecognised;
}

std::uint64_t RarEnd(SignatureContext& context, ByteView) {
    PaddedBlockSearch search(kRarEndBlock);
    return ChunkedRead(context, kBudget4GiB, &search);
}

FileType RecogniseCab(SignatureContext&, ByteView b) {
    return b.size() > 35 && b.Matches(0, "MSCF") ? FileType::Cab : kNotRecognised;
}

std::uint64_t CabEnd(SignatureContext& context, ByteView b) {
    const std::uint32_t length = b.U32(8);
    // The fixed header alone takes 36 bytes, so a smaller length cannot be true and one sector is
    // taken instead. A length of 0x50000000 is cut to 0x40000000.
    if (length < 36) return context.sectorSize;
    return std::min<std::uint64_t>(length, kCabMaxSize);
}

}  // namespace sl::signature
