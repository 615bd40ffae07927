// The one ordered signature table and the first-byte dispatch in front of it.
// Order is behaviour: the first row whose recogniser answers wins, and a code
// is named after the first row that carries it.

#include <array>
#include <vector>

#include "platform/Text.h"
#include "signature/SignatureInternal.h"
#include "signature/ends/StructureEnds.h"
#include "signature/ends/TextDocuments.h"

namespace sl::signature {
namespace {

constexpr FirstBytes kAny = FirstBytes::Any();

// Bytes a text document can start with: printable ASCII, white space, the
// lead bytes of UTF-8 (which also cover most Latin-1 capitals) and the
// byte-order marks.
constexpr FirstBytes TextFirstBytes() {
    FirstBytes bytes{'\t', '\n', '\r', '\f', 0xFE, 0xFF};
    for (unsigned b = 0x20; b < 0x7F; ++b) bytes.bits[b >> 6] |= std::uint64_t{1} << (b & 63);
    for (unsigned b = 0xC2; b <= 0xF4; ++b) bytes.bits[b >> 6] |= std::uint64_t{1} << (b & 63);
    return bytes;
}
constexpr FirstBytes kText = TextFirstBytes();

// A tar member's name starts with a printable character.
constexpr FirstBytes PrintableFirstBytes() {
    FirstBytes bytes;
    for (unsigned b = 0x20; b < 0x7F; ++b) bytes.bits[b >> 6] |= std::uint64_t{1} << (b & 63);
    return bytes;
}
constexpr FirstBytes kPrintable = PrintableFirstBytes();

// clang-format off
constexpr SignatureRow kRows[] = {
    {"mpeg", 15, RecogniseMpeg, MpegPsEnd, {0x00}},
    {"mpg", 15, RecogniseMpeg, MpegPsEnd, {0x00}},
    {"vob", 15, RecogniseMpeg, MpegPsEnd, {0x00}},
    {"mp4", 18, RecogniseMp4, IsoMediaEnd, kAny},
    {"m4a", kM4a, RecogniseMp4, IsoMediaEnd, kAny},
    {"rmvb", 23, RecogniseRealMedia, RealMediaEnd, {'.'}},
    {"rm", 23, RecogniseRealMedia, RealMediaEnd, {'.'}},
    {"wmv", 24, RecogniseAsf, AsfEnd, {0x30}},
    {"asf", 24, RecogniseAsf, AsfEnd, {0x30}},
    {"wma", 24, RecogniseAsf, AsfEnd, {0x30}},
    {"swf", 26, RecogniseSwf, SwfEnd, {'C', 'F'}},
    {"avi", 22, RecogniseAvi, AviEnd, {'R'}},
    {"flv", 27, RecogniseFlv, FlvEnd, {'F'}},
    {"3gp", 16, Recognise3gp, IsoMediaEnd, kAny},
    {"mkv", 19, RecogniseMkv, MatroskaEnd, {0x1A}},
    {"ts", 20, RecogniseTs, TsEnd, {0x47}},
    {"mts", 47, RecogniseM2ts, NextStartEnd<kBudget6GiB>, kAny},
    {"mxf", 48, RecogniseMxf, NextStartEnd<kBudget6GiB>, {0x06}},
    {"mp3", 12, RecogniseMp3, Mp3End, {'I'}},
    {"mid", 13, RecogniseMidi, MidiEnd, {'M'}},
    {"ape", 25, RecogniseApe, ApeEnd, {'M'}},
    {"wav", 21, RecogniseWav, RiffEnd, {'R'}},
    {"mov", 17, RecogniseMov, IsoMediaEnd, kAny},
    {"mp2", 11, RecogniseMp2, NextStartEnd<kBudget256MiB>, {0xFF}},
    {"mmf", 14, RecogniseMmf, NextStartEnd<kBudget256MiB>, {'M'}},
    {"mp3", 12, RecogniseMp3Frames, Mp3End, {0xFF}},
    {"gif", 31, RecogniseGif, GifEnd, {'G'}},
    {"bmp", 29, RecogniseBmp, BmpEnd, {'B'}},
    {"dib", 29, RecogniseBmp, BmpEnd, {'B'}},
    {"jpg", 10, RecogniseJpeg, JpegEnd, {0xFF}},
    {"jpeg", 10, RecogniseJpeg, JpegEnd, {0xFF}},
    {"jpe", 10, RecogniseJpeg, JpegEnd, {0xFF}},
    {"jfif", 10, RecogniseJpeg, JpegEnd, {0xFF}},
    {"png", 30, RecognisePng, PngEnd, {0x89}},
    {"psd", 28, RecognisePsd, PsdEnd, {'8'}},
    {"tif", 32, RecogniseTiff, TiffEnd, {'M', 'I'}},
    {"tiff", 32, RecogniseTiff, TiffEnd, {'M', 'I'}},
    {"ico", 46, RecogniseIco, IcoEnd, {0x00}},
    {"doc", 0, RecogniseOle2, Ole2End, {0xD0}},
    {"dot", 0, RecogniseOle2, Ole2End, {0xD0}},
    {"wps", 0, RecogniseOle2, Ole2End, {0xD0}},
    {"wpt", 0, RecogniseOle2, Ole2End, {0xD0}},
    {"xls", 3, RecogniseOle2, Ole2End, {0xD0}},
    {"xlt", 3, RecogniseOle2, Ole2End, {0xD0}},
    {"xla", 3, RecogniseOle2, Ole2End, {0xD0}},
    {"et", 3, RecogniseOle2, Ole2End, {0xD0}},
    {"ett", 3, RecogniseOle2, Ole2End, {0xD0}},
    {"ppt", 5, RecogniseOle2, Ole2End, {0xD0}},
    {"pot", 5, RecogniseOle2, Ole2End, {0xD0}},
    {"pps", 5, RecogniseOle2, Ole2End, {0xD0}},
    {"dps", 5, RecogniseOle2, Ole2End, {0xD0}},
    {"dpt", 5, RecogniseOle2, Ole2End, {0xD0}},
    {"ole", 2, RecogniseOle2, Ole2End, {0xD0}},
    {"docx", 1, RecogniseOoxml, OoxmlEnd, kAny},
    {"docm", 1, RecogniseOoxml, OoxmlEnd, kAny},
    {"dotm", 1, RecogniseOoxml, OoxmlEnd, kAny},
    {"dotx", 1, RecogniseOoxml, OoxmlEnd, kAny},
    {"xlsx", 4, RecogniseOoxml, OoxmlEnd, kAny},
    {"xlsb", 4, RecogniseOoxml, OoxmlEnd, kAny},
    {"xlsm", 4, RecogniseOoxml, OoxmlEnd, kAny},
    {"xlam", 4, RecogniseOoxml, OoxmlEnd, kAny},
    {"xltx", 4, RecogniseOoxml, OoxmlEnd, kAny},
    {"xltm", 4, RecogniseOoxml, OoxmlEnd, kAny},
    {"pptx", 6, RecogniseOoxml, OoxmlEnd, kAny},
    {"pptm", 6, RecogniseOoxml, OoxmlEnd, kAny},
    {"potx", 6, RecogniseOoxml, OoxmlEnd, kAny},
    {"potm", 6, RecogniseOoxml, OoxmlEnd, kAny},
    {"ppsx", 6, RecogniseOoxml, OoxmlEnd, kAny},
    {"ppsm", 6, RecogniseOoxml, OoxmlEnd, kAny},
    {"mso07", 7, RecogniseOoxml, OoxmlEnd, kAny},
    {"pdf", 8, RecognisePdf, PdfIncrementalEnd, {'%'}},
    {"gz", 36, RecogniseGzip, GzipEnd, {0x1F}},
    {"gzip", 36, RecogniseGzip, GzipEnd, {0x1F}},
    {"7z", 34, Recognise7z, SevenZipWalkEnd, {'7'}},
    {"zip", 35, RecogniseZip, ZipEnd, {'P'}},
    {"rar", 37, RecogniseRar, RarEnd, {'R'}},
    {"cab", 33, RecogniseCab, CabEnd, {'M'}},
    {"exe", 41, RecognisePe, nullptr, {'M'}},
    {"dll", 42, RecognisePe, nullptr, {'M'}},
    {"sys", 43, RecognisePe, nullptr, {'M'}},
    {"gho", 9, RecogniseGhost, nullptr, {0xFE}},
    {"db", 39, RecogniseSqlite, SqliteEnd, {'S'}},
    {"dbx", 40, RecogniseDbx, NextStartEnd<kBudget2GiB>, {0xCF}},
    {"pst", 38, RecognisePst, NextStartEnd<kBudget2GiB>, {'!'}},
    {"fla", 44, RecogniseFla, NextStartEnd<kBudget256MiB>, {0xD0}},
    {"ttf", 45, RecogniseTtf, TtfEnd, {0x00}},
    {"tar", kTar, RecogniseTar, TarEnd, kPrintable},
    // Text last: any format with a marker of its own wins.
    {"txt", kTextPlain, RecogniseText, TextEnd, kText},
    {"html", kTextHtml, RecogniseText, TextEnd, kText},
    {"xml", kTextXml, RecogniseText, TextEnd, kText},
    {"csv", kTextCsv, RecogniseText, TextEnd, kText},
    {"json", kTextJson, RecogniseText, TextEnd, kText},
    {"rtf", kTextRtf, RecogniseText, TextEnd, kText},
    {"eml", kTextEml, RecogniseText, TextEnd, kText},
};
// clang-format on

constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount < 255, "row indices are kept in bytes");

// For each first byte, the rows (one per run of rows sharing a recogniser)
// that can answer, in table order. Skipping a row is only allowed where its
// recogniser would answer kNotRecognised anyway, so the first answer is the
// one the plain walk over the table gives.
struct Dispatch {
    std::array<std::vector<std::uint8_t>, 256> candidates;
    std::uint8_t mpegRow = 0;
};

Dispatch BuildDispatch() {
    Dispatch dispatch;
    for (unsigned b = 0; b < 256; ++b) {
        for (std::size_t i = 0; i < kRowCount; ++i) {
            if (i > 0 && kRows[i].recognise == kRows[i - 1].recognise) continue;
            if (kRows[i].firstBytes.Contains(static_cast<unsigned char>(b)))
                dispatch.candidates[b].push_back(static_cast<std::uint8_t>(i));
        }
    }
    return dispatch;
}

const Dispatch& TheDispatch() {
    static const Dispatch dispatch = BuildDispatch();
    return dispatch;
}

}  // namespace

std::span<const SignatureRow> SignatureTable() { return {kRows, kRowCount}; }

const SignatureRow* FirstRowWithCode(FileTypeCode code) {
    for (const auto& row : kRows)
        if (row.code == code) return &row;
    return nullptr;
}

const SignatureRow* FindRowByExtension(std::string_view extension) {
    for (const auto& row : kRows) {
        const std::string_view name(row.extension);
        if (name.size() != extension.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = AsciiLower(name[i]) == AsciiLower(extension[i]);
        if (same) return &row;
    }
    return nullptr;
}

Recognition RecogniseSector(SignatureContext& context, ByteView bytes, bool skipMpeg) {
    if (bytes.size() == 0) return RecogniseSectorLinear(context, bytes);
    for (std::uint8_t index : TheDispatch().candidates[bytes.data()[0]]) {
        const SignatureRow& row = kRows[index];
        if (skipMpeg && row.recognise == RecogniseMpeg) continue;
        const FileTypeCode code = row.recognise(context, bytes);
        if (code != kNotRecognised) return {code, &row};
    }
    return {};
}

Recognition RecogniseSectorLinear(SignatureContext& context, ByteView bytes) {
    for (const auto& row : kRows) {
        const FileTypeCode code = row.recognise(context, bytes);
        if (code != kNotRecognised) return {code, &row};
    }
    return {};
}

}  // namespace sl::signature
