// The one ordered signature table and the first-byte dispatch in front of it.
// Order is behaviour: the first row whose recogniser answers wins, and a code
// is named after the first row that carries it.

#include <array>
#include <vector>

#include "platform/Text.h"
#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

// A row with this set lands in all 256 candidate lists, so its recogniser runs whatever the sector
// begins with. A new row needs it unless its recogniser is certain to answer kNotRecognised for
// each byte left out; a set that is too narrow hides files without any error.
constexpr FirstBytes kAny = FirstBytes::Any();
// The size column: kHeader when a header or the compound-file tables state
// the size, kScan when the end search finds it.
constexpr bool kHeader = true;
// DetectFileType copies this flag from the first row carrying the code, not from the row that
// answered, so rows sharing a code should agree on it. For rows with a null end finder it has no
// effect there, because detection returns before reading it.
constexpr bool kScan = false;

// clang-format off
constexpr SignatureRow kRows[] = {
    {"mpeg", FileType::Mpeg, RecogniseMpeg, MpegEnd, kScan, {0x00}},
    {"mpg", FileType::Mpeg, RecogniseMpeg, MpegEnd, kScan, {0x00}},
    {"vob", FileType::Mpeg, RecogniseMpeg, MpegEnd, kScan, {0x00}},
    {"mp4", FileType::Mp4, RecogniseMp4, Mp4End, kScan, kAny},
    {"rmvb", FileType::RealMedia, RecogniseRealMedia, RealMediaEnd, kScan, {'.'}},
    {"rm", FileType::RealMedia, RecogniseRealMedia, RealMediaEnd, kScan, {'.'}},
    {"wmv", FileType::Asf, RecogniseAsf, AsfEnd, kHeader, {0x30}},
    {"asf", FileType::Asf, RecogniseAsf, AsfEnd, kHeader, {0x30}},
    {"wma", FileType::Asf, RecogniseAsf, AsfEnd, kHeader, {0x30}},
    {"swf", FileType::Swf, RecogniseSwf, SwfEnd, kHeader, {'C', 'F'}},
    {"avi", FileType::Avi, RecogniseAvi, AviEnd, kHeader, {'R'}},
    {"flv", FileType::Flv, RecogniseFlv, NextStartEnd<kBudget6GiB>, kScan, {'F'}},
    {"3gp", FileType::ThreeGp, Recognise3gp, NextStartEnd<kBudget6GiB>, kScan, kAny},
    {"mkv", FileType::Mkv, RecogniseMkv, NextStartEnd<kBudget64GiB>, kScan, {0x1A}},
    {"ts", FileType::Ts, RecogniseTs, TsEnd, kScan, {0x47}},
    {"mts", FileType::M2ts, RecogniseM2ts, NextStartEnd<kBudget6GiB>, kScan, kAny},
    {"mxf", FileType::Mxf, RecogniseMxf, NextStartEnd<kBudget6GiB>, kScan, {0x06}},
    {"mp3", FileType::Mp3, RecogniseMp3, Id3v1End, kScan, {'I'}},
    {"mid", FileType::Midi, RecogniseMidi, MidiEnd, kScan, {'M'}},
    {"ape", FileType::Ape, RecogniseApe, ApeEnd, kScan, {'M'}},
    {"wav", FileType::Wav, RecogniseWav, RiffEnd, kHeader, {'R'}},
    {"mov", FileType::Mov, RecogniseMov, NextStartEnd<kBudget6GiB>, kScan, kAny},
    {"mp2", FileType::Mp2, RecogniseMp2, NextStartEnd<kBudget256MiB>, kScan, {0xFF}},
    {"mmf", FileType::Mmf, RecogniseMmf, NextStartEnd<kBudget256MiB>, kScan, {'M'}},
    {"gif", FileType::Gif, RecogniseGif, GifEnd, kScan, {'G'}},
    {"bmp", FileType::Bmp, RecogniseBmp, BmpEnd, kHeader, {'B'}},
    {"dib", FileType::Bmp, RecogniseBmp, BmpEnd, kHeader, {'B'}},
    {"jpg", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"jpeg", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"jpe", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"jfif", FileType::Jpeg, RecogniseJpeg, JpegEnd, kScan, {0xFF}},
    {"png", FileType::Png, RecognisePng, PngEnd, kScan, {0x89}},
    {"psd", FileType::Psd, RecognisePsd, NextStartEnd<kBudget128MiB>, kScan, {'8'}},
    {"tif", FileType::Tiff, RecogniseTiff, NextStartEnd<kBudget128MiB>, kScan, {'M', 'I'}},
    {"tiff", FileType::Tiff, RecogniseTiff, NextStartEnd<kBudget128MiB>, kScan, {'M', 'I'}},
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
    {"docx", FileType::Docx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"docm", FileType::Docx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"dotm", FileType::Docx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"dotx", FileType::Docx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"xlsx", FileType::Xlsx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"xlsb", FileType::Xlsx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"xlsm", FileType::Xlsx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"xlam", FileType::Xlsx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"xltx", FileType::Xlsx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"xltm", FileType::Xlsx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"pptx", FileType::Pptx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"pptm", FileType::Pptx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"potx", FileType::Pptx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"potm", FileType::Pptx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"ppsx", FileType::Pptx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"ppsm", FileType::Pptx, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"mso07", FileType::Mso07, RecogniseOoxml, OoxmlEnd, kScan, kAny},
    {"pdf", FileType::Pdf, RecognisePdf, PdfEnd, kScan, {'%'}},
    {"gz", FileType::Gzip, RecogniseGzip, NextStartEnd<kBudget6GiB>, kScan, {0x1F}},
    {"gzip", FileType::Gzip, RecogniseGzip, NextStartEnd<kBudget6GiB>, kScan, {0x1F}},
    {"7z", FileType::SevenZip, Recognise7z, SevenZipEnd, kScan, {'7'}},
    {"zip", FileType::Zip, RecogniseZip, ZipEnd, kScan, {'P'}},
    {"rar", FileType::Rar, RecogniseRar, RarEnd, kScan, {'R'}},
    {"cab", FileType::Cab, RecogniseCab, CabEnd, kHeader, {'M'}},
    {"exe", FileType::Exe, RecognisePe, nullptr, kScan, {'M'}},
    {"dll", FileType::Dll, RecognisePe, nullptr, kScan, {'M'}},
    {"sys", FileType::Sys, RecognisePe, nullptr, kScan, {'M'}},
    {"gho", FileType::Ghost, RecogniseGhost, nullptr, kScan, {0xFE}},
    {"db", FileType::Sqlite, RecogniseSqlite, NextStartEnd<kBudget4GiB>, kScan, {'S'}},
    {"dbx", FileType::Dbx, RecogniseDbx, NextStartEnd<kBudget2GiB>, kScan, {0xCF}},
    {"pst", FileType::Pst, RecognisePst, NextStartEnd<kBudget2GiB>, kScan, {'!'}},
    {"fla", FileType::Fla, RecogniseFla, NextStartEnd<kBudget256MiB>, kScan, {0xD0}},
    {"ttf", FileType::Ttf, RecogniseTtf, TtfEnd, kHeader, {0x00}},
};
// clang-format on

constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];
// BuildDispatch casts each index to std::uint8_t; a larger table would wrap and send a sector to
// the wrong row.
static_assert(kRowCount < 255, "row indices are kept in bytes");

// For each first byte, the rows (one per run of rows sharing a recogniser)
// that can answer, in table order. Skipping a row is only allowed where its
// recogniser would answer kNotRecognised anyway, so the first answer is the
// one the plain walk over the table gives.
struct Dispatch {
    // Indexed by the sector's first byte, with row indices ascending. For 0xD0 the list is mp4,
    // 3gp, mts, mov, doc, docx, fla: the doc and fla rows name that byte, the other five accept
    // any. A byte that no row names, such as 0x02, still gets those five.
    std::array<std::vector<std::uint8_t>, 256> candidates;
    std::uint8_t mpegRow = 0;
};

// Inverts the table: each row states which bytes it accepts, and the result states for each byte
// which rows to try. The inner loop climbs through the table, which is what keeps every list in
// table order.
Dispatch BuildDispatch() {
    Dispatch dispatch;
    for (unsigned b = 0; b < 256; ++b) {
        for (std::size_t i = 0; i < kRowCount; ++i) {
            // Only neighbours are compared, so rows sharing a recogniser must stand together to be
            // folded into one call. The ten rows from docx on, for instance, need just the docx
            // entry.
            if (i > 0 && kRows[i].recognise == kRows[i - 1].recognise) continue;
            // Only the first row of a run gets here, so its byte set speaks for the whole run. A
            // wider set on a later row, say on jpeg but not on jpg, would be ignored.
            if (kRows[i].firstBytes.Contains(static_cast<unsigned char>(b)))
                dispatch.candidates[b].push_back(static_cast<std::uint8_t>(i));
        }
    }
    return dispatch;
}

const Dispatch& TheDispatch() {
    // Built on the first call and only read afterwards. The language runs this initialiser once
    // even when several threads arrive together.
    static const Dispatch dispatch = BuildDispatch();
    return dispatch;
}

}  // namespace

// The span views the static array, so it and any row pointer taken from it stay valid for the
// whole run of the program.
std::span<const SignatureRow> SignatureTable() { return {kRows, kRowCount}; }

// Turns a code into its naming row: Xls is carried by xls, xlt, xla, et and ett, and the answer is
// xls. DetectFileType takes the extension, end finder and size flag from this row, so moving a row
// ahead of others with its code changes all three.
const SignatureRow* FirstRowWithCode(FileType code) {
    for (const auto& row : kRows)
        if (row.code == code) return &row;
    return nullptr;
}

// The extension is expected without its dot: "JPG" finds the jpg row, while ".jpg" finds nothing.
// An empty string gives null, since no row has an empty name.
const SignatureRow* FindRowByExtension(std::string_view extension) {
    for (const auto& row : kRows) {
        const std::string_view name(row.extension);
        // Equal lengths are also what keep extension[i] in range in the loop below.
        if (name.size() != extension.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = AsciiLower(name[i]) == AsciiLower(extension[i]);
        if (same) return &row;
    }
    // MatchesSignature takes null as nothing to check against and accepts the file.
    return nullptr;
}

Recognition RecogniseSector(SignatureContext& context, ByteView bytes, bool skipMpeg) {
    // An empty view has no first byte to pick a list with.
    if (bytes.size() == 0) return RecogniseSectorLinear(context, bytes);
    for (std::uint8_t index : TheDispatch().candidates[bytes.data()[0]]) {
        const SignatureRow& row = kRows[index];
        // Comparing the recogniser rather than the code or a row index covers mpeg, mpg and vob at
        // once, wherever they stand in the table.
        if (skipMpeg && row.recognise == RecogniseMpeg) continue;
        const FileType code = row.recognise(context, bytes);
        // The code may differ from row.code. If RecogniseOle2 answers Ppt, the row is still doc,
        // the first of its run, so callers that need the name look it up with FirstRowWithCode.
        if (code != kNotRecognised) return {code, &row};
    }
    return {};
}

// Takes no account of first bytes and calls a shared recogniser again for each of its rows. The
// repeats change nothing: if the first row of a run is not recognised, the others give the same
// answer, so a hit always names the first row of its run, just as the dispatch does.
Recognition RecogniseSectorLinear(SignatureContext& context, ByteView bytes) {
    for (const auto& row : kRows) {
        const FileType code = row.recognise(context, bytes);
        if (code != kNotRecognised) return {code, &row};
    }
    return {};
}

}  // namespace sl::signature
