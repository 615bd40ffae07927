// Audio formats: MP3 with an ID3v2 header, standard MIDI files, Monkey's
// Audio, WAVE, MPEG audio layer II, Yamaha SMAF.

#include <algorithm>
#include <array>

#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kApeTag = "APETAGEX\xD0\x07"sv;
constexpr std::size_t kApeTagFooterBytes = 32;
constexpr std::size_t kId3v1Bytes = 128;

// An ID3v1 tag closes the file, but "TAG" may also occur in audio data: the
// last chunk that holds one decides.
class Id3v1Search final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        if (auto hit = FindBytes(chunk.bytes, "TAG")) candidate = chunk.fileOffset + *hit + kId3v1Bytes;
        return std::nullopt;
    }
    std::optional<std::uint64_t> candidate;
};

// APEv2 tags have a header and a footer of 32 bytes each with the same
// preamble; the footer closes the file.
class ApeTagSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        auto first = FindBytes(chunk.bytes, kApeTag);
        if (!first) return std::nullopt;
        if (auto second = FindBytes(chunk.bytes, kApeTag, *first + 1))
            return chunk.fileOffset + *second + kApeTagFooterBytes;
        return chunk.fileOffset + chunk.bytes.size();
    }
};

}  // namespace

FileType RecogniseMp3(SignatureContext&, ByteView b) {
    if (!b.Matches(0, "ID3") || !b.Has(0, 10)) return kNotRecognised;
    if (b.U8(3) == 0xFF || b.U8(4) == 0xFF || (b.U8(5) & 0x1F) != 0) return kNotRecognised;
    for (std::size_t i = 6; i < 10; ++i)
        if (b.U8(i) >= 0x80) return kNotRecognised;  // the tag size is a synchsafe integer
    return FileType::Mp3;
}

std::uint64_t Id3v1End(SignatureContext& context, ByteView) {
    Id3v1Search search;
    const std::uint64_t size = ChunkedRead(context, kBudget2GiB, &search);
    return search.candidate && *search.candidate < size ? *search.candidate : size;
}

FileType RecogniseMidi(SignatureContext&, ByteView b) {
    return b.size() > 15 && b.Matches(0, "MThd") && b.U32Be(4) == 6 && b.Matches(14, "MTrk") ? FileType::Midi : kNotRecognised;
}

// Walks the track chunks the header announces; the file ends after the last
// one, or earlier where the next file starts.
std::uint64_t MidiEnd(SignatureContext& context, ByteView b) {
    constexpr std::uint64_t kHeaderBytes = 14;
    constexpr std::uint64_t kChunkHeaderBytes = 8;
    const std::uint32_t s = context.sectorSize;
    if (s == 0) return b.size();
    const std::uint64_t maxEnd = s + kBudget8MiB;
    const unsigned tracks = b.U16Be(10);
    std::uint64_t end = kHeaderBytes;
    for (unsigned t = 0; t < tracks && end < maxEnd; ++t) {
        std::array<unsigned char, kChunkHeaderBytes> header{};
        if (end + kChunkHeaderBytes <= b.size()) {
            std::copy_n(b.data() + end, kChunkHeaderBytes, header.begin());
        } else if (!ReadFileBytes(context, end, header)) {
            break;
        }
        const ByteView chunk(header.data(), header.size());
        if (!chunk.Matches(0, "MTrk")) break;
        end += kChunkHeaderBytes + chunk.U32Be(4);
    }
    end = std::min(end, maxEnd);
    if (end <= s) return end;
    // The tracks run past the first sector: read them, stopping at a next start.
    const std::uint64_t budget = (end - s + s - 1) / s * s;
    return std::min(end, ChunkedRead(context, budget));
}

FileType RecogniseApe(SignatureContext&, ByteView b) { return b.Matches(0, "MAC ") ? FileType::Ape : kNotRecognised; }

std::uint64_t ApeEnd(SignatureContext& context, ByteView) {
    ApeTagSearch search;
    return ChunkedRead(context, kBudget2GiB, &search);
}

FileType RecogniseWav(SignatureContext&, ByteView b) {
    return b.size() > 15 && b.Matches(0, "RIFF") && b.Matches(8, "WAVE") && b.Matches(12, "fmt ") ? FileType::Wav
                                                                                                 : kNotRecognised;
}

std::uint64_t RiffEnd(SignatureContext&, ByteView b) { return std::uint64_t{b.U32(4)} + 8; }

FileType RecogniseMp2(SignatureContext&, ByteView b) {
    return b.Matches(0, "\xFF\xFD\xE4\x00"sv) ? FileType::Mp2 : kNotRecognised;
}

FileType RecogniseMmf(SignatureContext&, ByteView b) { return b.Matches(0, "MMMD") ? FileType::Mmf : kNotRecognised; }

}  // namespace sl::signature
