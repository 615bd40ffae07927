// Text documents (txt, html, xml, csv, json, rtf, eml) in UTF-8, UTF-16 with
// a byte-order mark, or Latin-1. A text file starts at a marker of its kind
// or at a sector of text that follows one that is not text, and ends in the
// first sector that is not text all through.

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "signature/SignatureInternal.h"
#include "signature/ends/TextDocuments.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

constexpr std::uint64_t kTextBudget = 64 * kMiB;
// Fewer text bytes than this before zero padding is not taken for a file.
constexpr std::size_t kShortestText = 48;

// Length of a valid UTF-8 sequence of two or more bytes at p, or 0.
inline std::size_t Utf8Sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    if (left < n) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

constexpr bool IsTextAscii(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Per byte: 1 ASCII text, 2 a high byte (UTF-8 or Latin-1 decide), 0 not text.
struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (unsigned c = 0; c < 256; ++c)
            of[c] = IsTextAscii(static_cast<unsigned char>(c)) ? 1 : c >= 0x80 ? 2 : 0;
    }
};
constexpr ByteClasses kClasses;

}  // namespace

TextEncoding EncodingOf(ByteView b) {
    if (b.Matches(0, "\xFF\xFE"sv)) return TextEncoding::kUtf16Le;
    if (b.Matches(0, "\xFE\xFF"sv)) return TextEncoding::kUtf16Be;
    return TextEncoding::kByte;
}

std::size_t TextPrefix(ByteView b, TextEncoding encoding, std::size_t from) {
    const unsigned char* p = b.data();
    const std::size_t n = b.size();
    std::size_t i = from;
    if (encoding == TextEncoding::kByte) {
        while (i < n) {
            const unsigned char c = p[i];
            const unsigned char kind = kClasses.of[c];
            if (kind == 1) {
                ++i;
            } else if (kind == 2) {
                if (const std::size_t seq = Utf8Sequence(p + i, n - i)) {
                    i += seq;
                } else if (c >= 0xA0 && c != 0xFF) {
                    ++i;  // Latin-1 (0xFF left out: it fills erased and unused space)
                } else if (n - i < 4 && c >= 0xC2) {
                    break;  // a sequence cut by the sector end is judged with the next sector
                } else {
                    break;
                }
            } else {
                break;
            }
        }
        return i;
    }
    const bool le = encoding == TextEncoding::kUtf16Le;
    i -= i % 2;
    while (i + 1 < n) {
        const unsigned unit = le ? (p[i] | p[i + 1] << 8) : (p[i] << 8 | p[i + 1]);
        const bool ok = unit >= 0x20 ? unit != 0xFFFF && unit != 0xFFFE && (unit < 0x7F || unit >= 0xA0)
                                     : unit == '\t' || unit == '\n' || unit == '\r';
        if (!ok) break;
        i += 2;
    }
    return i;
}

namespace {

bool AllZeroFrom(ByteView b, std::size_t from) {
    return std::all_of(b.data() + from, b.data() + b.size(), [](unsigned char c) { return c == 0; });
}

bool StartsWithNoCase(ByteView b, std::size_t at, std::string_view text) {
    if (!b.Has(at, text.size())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = b.U8(at + i);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
}

bool ContainsNoCase(ByteView b, std::string_view text) {
    for (std::size_t at = 0; at + text.size() <= b.size(); ++at)
        if (StartsWithNoCase(b, at, text)) return true;
    return false;
}

// Writing uses many different characters, breaks into words or lines, and
// is mostly letters, digits and white space or leans on a few marks: a
// sector of one or a few characters (spaces, a rule of dashes, a bitmap's
// fill) or of bytes that merely fall in the printable range (pixel data) is
// not taken for a document.
// Per byte: 1 letter, digit, white space or beyond ASCII; 2 a blank.
struct WritingClasses {
    unsigned char of[256] = {};
    constexpr WritingClasses() {
        for (unsigned c = 0; c < 256; ++c) {
            const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == ' ' || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
            of[c] = static_cast<unsigned char>((word ? 1 : 0) | (c == ' ' || c == '\n' || c == '\t' ? 2 : 0));
        }
    }
};
constexpr WritingClasses kWriting;

// The printable marks that are neither letters nor digits, as a byte set.
constexpr std::uint64_t MarksIn(unsigned word) {
    std::uint64_t bits = 0;
    for (unsigned c = word * 64; c < word * 64 + 64; ++c)
        if (c > ' ' && c < 0x7F && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            bits |= std::uint64_t{1} << (c & 63);
    return bits;
}

bool LooksLikeWriting(ByteView b, bool wide) {
    constexpr int kDistinct = 12;
    // Markup, csv and json lean on a few marks; bytes that merely fall in the
    // printable range use them all.
    constexpr int kFewMarks = 12;
    std::uint64_t seen[4] = {0, 0, 0, 0};
    std::size_t wordish = 0;
    std::size_t blanks = 0;
    std::size_t zeros = 0;
    const unsigned char* p = b.data();
    for (std::size_t i = 0; i < b.size(); ++i) {
        const unsigned char c = p[i];
        const unsigned char kind = kWriting.of[c];
        wordish += kind & 1;
        blanks += kind >> 1;
        zeros += c == 0;
        seen[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    if (wide) seen[0] &= ~std::uint64_t{1};  // the high halves of UTF-16 Latin letters
    const std::size_t counted = b.size() - (wide ? zeros : 0);
    const int distinct = std::popcount(seen[0]) + std::popcount(seen[1]) + std::popcount(seen[2]) +
                         std::popcount(seen[3]);
    const int marks = std::popcount(seen[0] & MarksIn(0)) + std::popcount(seen[1] & MarksIn(1));
    return distinct >= kDistinct && blanks * 32 >= counted && (wordish * 5 >= counted * 4 || marks <= kFewMarks);
}

// The sector holds text from its first byte to its end, or enough text
// followed by zero padding (a file shorter than a sector at the disk's end).
bool IsTextSector(ByteView b, TextEncoding encoding, std::size_t from, bool writing) {
    // The first bytes decide most sectors (binary data that happens to be
    // printable for a stretch) before the whole sector is read.
    constexpr std::size_t kHead = 64;
    if (b.size() > from + kHead) {
        const ByteView head = b.Sub(0, from + kHead);
        const std::size_t headText = TextPrefix(head, encoding, from);
        if (headText + 3 < head.size()) {
            if (headText < kShortestText || !AllZeroFrom(b, headText)) return false;
        }
    }
    const std::size_t prefix = TextPrefix(b, encoding, from);
    const bool full = prefix >= b.size() - (encoding == TextEncoding::kByte ? 3 : 1);
    if (!full && !(prefix >= kShortestText && AllZeroFrom(b, prefix))) return false;
    return !writing || LooksLikeWriting(b.Sub(from, prefix - from), encoding != TextEncoding::kByte);
}

bool IsMailHeaderLine(ByteView b) {
    static constexpr std::string_view kHeaders[] = {"from: ",      "received: ", "return-path: ", "date: ",
                                                    "subject: ",   "to: ",       "message-id: ",  "mime-version: ",
                                                    "delivered-to: ", "reply-to: "};
    for (auto h : kHeaders)
        if (StartsWithNoCase(b, 0, h)) return true;
    return false;
}

// A csv: the first lines hold the same number of commas, at least one, and
// the commas are mostly not followed by a space as in writing.
bool LooksLikeCsv(ByteView b) {
    int commas = 0;
    int spaced = 0;
    int first = -1;
    int lines = 0;
    for (std::size_t i = 0; i < b.size() && lines < 4; ++i) {
        const unsigned char c = b.U8(i);
        if (c == ',') {
            ++commas;
            if (b.U8(i + 1) == ' ') ++spaced;
        }
        if (c == '\n') {
            if (first < 0) first = commas;
            else if (commas != first) return false;
            commas = 0;
            ++lines;
        }
    }
    return first > 0 && lines >= 3 && spaced * 2 < first * lines;
}

std::size_t SkipSpace(ByteView b, std::size_t at) {
    while (at < b.size() && (b.U8(at) == ' ' || b.U8(at) == '\t' || b.U8(at) == '\r' || b.U8(at) == '\n')) ++at;
    return at;
}

// The kind a marker at the start names, or kNotRecognised.
FileType MarkedKind(ByteView b) {
    if (b.Matches(0, "{\\rtf")) return FileType::Rtf;
    const std::size_t at = b.Matches(0, "\xEF\xBB\xBF"sv) ? 3 : 0;
    if (StartsWithNoCase(b, at, "<!doctype html") || StartsWithNoCase(b, at, "<html")) return FileType::Html;
    if (b.Matches(at, "<?xml")) return ContainsNoCase(b.Sub(0, 512), "<html") ? FileType::Html : FileType::Xml;
    return kNotRecognised;
}

FileType ContentKind(ByteView b) {
    const std::size_t at = SkipSpace(b, b.Matches(0, "\xEF\xBB\xBF"sv) ? 3 : 0);
    if (b.U8(at) == '{' || b.U8(at) == '[') {
        const std::size_t next = SkipSpace(b, at + 1);
        const unsigned char c = b.U8(next);
        if (c == '"' || c == '{' || c == '[' || c == '}' || c == ']' || (c >= '0' && c <= '9') || c == '-')
            return FileType::Json;
    }
    if (IsMailHeaderLine(b.Sub(at))) return FileType::Eml;
    if (LooksLikeCsv(b.Sub(at))) return FileType::Csv;
    return FileType::Txt;
}

}  // namespace

// A cheap first look that turns away nearly all binary sectors: the first
// eight bytes are text, mostly ASCII, or a byte-order mark or UTF-8 opens.
// The first twelve bytes as ASCII text and UTF-8 sequences only.
bool Utf8Head(const unsigned char* p) {
    for (std::size_t i = 0; i < 12;) {
        if (kClasses.of[p[i]] == 1) {
            ++i;
        } else if (const std::size_t n = Utf8Sequence(p + i, 16 - i)) {
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

bool TextHead(ByteView b) {
    const unsigned char* p = b.data();
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    // More than two bytes beyond ASCII in the first eight: they must be
    // UTF-8 (Latin-1 text opens with ASCII far more often than random bytes
    // do), as must a text that opens with a letter beyond ASCII.
    if (p[0] >= 0xC2 || std::popcount(word & 0x8080808080808080ULL) > 2) return Utf8Head(p);
    for (std::size_t i = 0; i < 8; ++i)
        if (kClasses.of[p[i]] == 0) return false;
    return true;
}

FileType RecogniseText(SignatureContext& context, ByteView b) {
    if (b.size() < 64) return kNotRecognised;
    const TextEncoding encoding = EncodingOf(b);
    if (encoding == TextEncoding::kByte && !TextHead(b)) return kNotRecognised;
    // A marker names the kind; markup and control words need not read as
    // writing, but the sector must still be text.
    if (encoding == TextEncoding::kByte) {
        const FileType marked = MarkedKind(b);
        if (marked != kNotRecognised) return IsTextSector(b, encoding, 0, false) ? marked : kNotRecognised;
    }
    // A byte-order mark is a marker of its own.
    if (encoding != TextEncoding::kByte) return IsTextSector(b, encoding, 2, true) ? FileType::Txt : kNotRecognised;
    // Plain text has no marker: it starts where text follows a sector that is
    // not text. Only the sweep asks this (an end search would be cut at every
    // text sector inside a binary file).
    if (context.currentSector != context.startSector) return kNotRecognised;
    if (context.currentSector > 0 && context.reader != nullptr && context.sectorSize == b.size()) {
        // The previous sector ending in writing makes this one its continuation.
        constexpr std::size_t kTail = 64;
        auto before = Probe(context, b.size());
        if (ReadDiskSectors(context, context.currentSector - 1, 1, before)) {
            const ByteView tail(before.data() + before.size() - kTail, kTail);
            if (TextPrefix(tail, TextEncoding::kByte, 0) + 3 >= kTail && LooksLikeWriting(tail, false))
                return kNotRecognised;
        }
    }
    if (!IsTextSector(b, encoding, 0, true)) return kNotRecognised;
    return ContentKind(b);
}

std::size_t TextCut(ByteView sector, TextEncoding encoding, std::size_t from, bool continues) {
    const std::size_t prefix = TextPrefix(sector, encoding, from);
    if (prefix == sector.size()) return prefix;
    // A UTF-8 sequence cut by the sector's end continues in the next one.
    if (encoding == TextEncoding::kByte && prefix + 3 >= sector.size() && sector.U8(prefix) >= 0xC2)
        return sector.size();
    if (AllZeroFrom(sector, prefix)) return prefix;
    // Bytes that follow the file may read as text by chance: the file ends
    // after its last line break.
    const std::string_view lf = encoding == TextEncoding::kUtf16Le ? "\n\0"sv
                                : encoding == TextEncoding::kUtf16Be ? "\0\n"sv
                                                                     : "\n"sv;
    if (auto hit = FindLastBytes(sector.Sub(0, prefix), lf); hit && *hit + lf.size() > from)
        return *hit + lf.size();
    if (continues && prefix < 8) return 0;
    return prefix;
}

namespace {

class TextEndSearch final : public ChunkSearch {
public:
    explicit TextEndSearch(TextEncoding encoding) : encoding_(encoding) {}
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) override {
        std::size_t stop = chunk.bytes.size();
        if (chunk.nextStart) stop = static_cast<std::size_t>(*chunk.nextStart - chunk.fileOffset);
        for (std::size_t at = 0; at + sectorSize <= stop; at += sectorSize) {
            const ByteView sector = chunk.bytes.Sub(at, sectorSize);
            const std::size_t cut = TextCut(sector, encoding_, 0, true);
            if (cut < sector.size()) return chunk.fileOffset + at + cut;
        }
        return std::nullopt;
    }

private:
    TextEncoding encoding_;
};

}  // namespace

std::uint64_t TextEnd(SignatureContext& context, ByteView b) {
    const TextEncoding encoding = EncodingOf(b);
    const std::size_t cut = TextCut(b, encoding, encoding == TextEncoding::kByte ? 0 : 2, false);
    if (cut < b.size()) return cut;
    TextEndSearch search(encoding);
    return ChunkedRead(context, kTextBudget, &search);
}

}  // namespace sl::signature
