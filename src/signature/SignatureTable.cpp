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
// The size column: kHeader when a header or the compound-file tables state
// the size, kScan when the end search or a walk of the structure finds it
// (the sweep then moves past the file).
constexpr bool kHeader = true;
constexpr bool kScan = false;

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
    {"mpeg", FileType::Mpeg, RecogniseMpeg, MpegPsEnd, kScan, {0x00}},
    {"mpg", FileType::Mpeg, RecogniseMpeg, MpegPsEnd, kScan, {0x00}},
    {"vob", FileType::Mpeg, RecogniseMpeg, MpegPsEnd, kScan, {0x00}},
    {"mp4", FileType::Mp4, RecogniseMp4, IsoMediaEnd, kScan, kAny},
    {"m4a", FileType::M4a, RecogniseMp4, IsoMediaEnd, kScan, kAny},
    {"rmvb", FileType::RealMedia, RecogniseRealMedia, RealMediaEnd, kScan, {'.'}},
    {"rm", FileType::RealMedia, RecogniseRealMedia, RealMediaEnd, kScan, {'.'}},
    {"wmv", FileType::Asf, RecogniseAsf, AsfEnd, kHeader, {0x30}},
    {"asf", FileType::Asf, RecogniseAsf, AsfEnd, kHeader, {0x30}},
    {"wma", FileType::Asf, RecogniseAsf, AsfEnd, kHeader, {0x30}},
    {"swf", FileType::Swf, RecogniseSwf, SwfEnd, kHeader, {'C', 'F'}},
    {"avi", FileType::Avi, RecogniseAvi, AviEnd, kHeader, {'R'}},
    {"flv", FileType::Flv, RecogniseFlv, FlvEnd, kScan, {'F'}},
    {"3gp", FileType::ThreeGp, Recognise3gp, IsoMediaEnd, kScan, kAny},
    {"mkv", FileType::Mkv, RecogniseMkv, MatroskaEnd, kScan, {0x1A}},
    {"ts", FileType::Ts, RecogniseTs, TsEnd, kScan, {0x47}},
    {"mts", FileType::M2ts, RecogniseM2ts, NextStartEnd<kBudget6GiB>, kScan, kAny},
    {"mxf", FileType::Mxf, RecogniseMxf, NextStartEnd<kBudget6GiB>, kScan, {0x06}},
    {"mp3", FileType::Mp3, RecogniseMp3, Mp3End, kScan, {'I'}},
    {"mid", FileType::Midi, RecogniseMidi, MidiEnd, kScan, {'M'}},
    {"ape", FileType::Ape, RecogniseApe, ApeEnd, kScan, {'M'}},
    {"wav", FileType::Wav, RecogniseWav, RiffEnd, kHeader, {'R'}},
    {"mov", FileType::Mov, RecogniseMov, IsoMediaEnd, kScan, kAny},
    {"mp2", FileType::Mp2, RecogniseMp2, NextStartEnd<kBudget256MiB>, kScan, {0xFF}},
    {"mmf", FileType::Mmf, RecogniseMmf, NextStartEnd<kBudget256MiB>, kScan, {'M'}},
    {"mp3", FileType::Mp3, RecogniseMp3Frames, Mp3End, kScan, {0xFF}},
    {"gif", FileType::Gif, RecogniseGif, GifEnd, kScan, {'G'}},
    {"bmp", FileType::Bmp, RecogniseBmp, BmpEnd, kHeader, {'B'}},
    {"dib", FileType::Bmp, RecogniseBmp, BmpEnd, kHeader, {'B'}},
    {"jpg", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"jpeg", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"jpe", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"jfif", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"png", FileType::Png, RecognisePng, PngEnd, kScan, {0x89}},
    {"psd", FileType::Psd, RecognisePsd, PsdEnd, kScan, {'8'}},
    {"tif", FileType::Tiff, RecogniseTiff, TiffEnd, kScan, {'M', 'I'}},
    {"tiff", FileType::Tiff, RecogniseTiff, TiffEnd, kScan, {'M', 'I'}},
    {"ico", FileType::Ico, RecogniseIco, IcoEnd, kHeader, {0x00}},
    {"doc", FileType::Doc, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"dot", FileType::Doc, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"wps", FileType::Doc, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"wpt", FileType::Doc, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"xls", FileType::Xls, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"xlt", FileType::Xls, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"xla", FileType::Xls, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"et", FileType::Xls, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"ett", FileType::Xls, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"ppt", FileType::Ppt, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"pot", FileType::Ppt, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"pps", FileType::Ppt, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"dps", FileType::Ppt, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"dpt", FileType::Ppt, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"ole", FileType::Ole, RecogniseOle2, Ole2End, kHeader, {0xD0}},
    {"docx", FileType::Docx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"docm", FileType::Docx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"dotm", FileType::Docx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"dotx", FileType::Docx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"xlsx", FileType::Xlsx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"xlsb", FileType::Xlsx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"xlsm", FileType::Xlsx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"xlam", FileType::Xlsx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"xltx", FileType::Xlsx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"xltm", FileType::Xlsx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"pptx", FileType::Pptx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"pptm", FileType::Pptx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"potx", FileType::Pptx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"potm", FileType::Pptx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"ppsx", FileType::Pptx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"ppsm", FileType::Pptx, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"mso07", FileType::Mso07, RecogniseOoxml, OoxmlWithCommentEnd, kScan, kAny},
    {"pdf", FileType::Pdf, RecognisePdf, PdfIncrementalEnd, kScan, {'%'}},
    {"gz", FileType::Gzip, RecogniseGzip, GzipEnd, kScan, {0x1F}},
    {"gzip", FileType::Gzip, RecogniseGzip, GzipEnd, kScan, {0x1F}},
    {"7z", FileType::SevenZip, Recognise7z, SevenZipWalkEnd, kScan, {'7'}},
    {"zip", FileType::Zip, RecogniseZip, ZipWithCommentEnd, kScan, {'P'}},
    {"rar", FileType::Rar, RecogniseRar, RarEnd, kScan, {'R'}},
    {"cab", FileType::Cab, RecogniseCab, CabEnd, kHeader, {'M'}},
    {"exe", FileType::Exe, RecognisePe, nullptr, kScan, {'M'}},
    {"dll", FileType::Dll, RecognisePe, nullptr, kScan, {'M'}},
    {"sys", FileType::Sys, RecognisePe, nullptr, kScan, {'M'}},
    {"gho", FileType::Ghost, RecogniseGhost, nullptr, kScan, {0xFE}},
    {"db", FileType::Sqlite, RecogniseSqlite, SqliteEnd, kScan, {'S'}},
    {"dbx", FileType::Dbx, RecogniseDbx, NextStartEnd<kBudget2GiB>, kScan, {0xCF}},
    {"pst", FileType::Pst, RecognisePst, NextStartEnd<kBudget2GiB>, kScan, {'!'}},
    {"fla", FileType::Fla, RecogniseFla, NextStartEnd<kBudget256MiB>, kScan, {0xD0}},
    {"ttf", FileType::Ttf, RecogniseTtf, TtfEnd, kHeader, {0x00}},
    {"tar", FileType::Tar, RecogniseTar, TarEnd, kScan, kPrintable},
    // Text last: any format with a marker of its own wins.
    {"txt", FileType::Txt, RecogniseText, TextEnd, kScan, kText},
    {"html", FileType::Html, RecogniseText, TextEnd, kScan, kText},
    {"xml", FileType::Xml, RecogniseText, TextEnd, kScan, kText},
    {"csv", FileType::Csv, RecogniseText, TextEnd, kScan, kText},
    {"json", FileType::Json, RecogniseText, TextEnd, kScan, kText},
    {"rtf", FileType::Rtf, RecogniseText, TextEnd, kScan, kText},
    {"eml", FileType::Eml, RecogniseText, TextEnd, kScan, kText},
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

const SignatureRow* FirstRowWithCode(FileType code) {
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
        const FileType code = row.recognise(context, bytes);
        if (code != kNotRecognised) return {code, &row};
    }
    return {};
}

Recognition RecogniseSectorLinear(SignatureContext& context, ByteView bytes) {
    for (const auto& row : kRows) {
        const FileType code = row.recognise(context, bytes);
        if (code != kNotRecognised) return {code, &row};
    }
    return {};
}

}  // namespace sl::signature
