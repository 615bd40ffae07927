/*
 * Runs the document converters on sample files and compares the text, picture or error they give.
 * Most tests go through the Convert helper, which picks a view by extension and hands it a file,
 * with settings that name the outside programs to use. Pointing one of those settings at a path
 * that does not exist forces a particular route or the failure path. Tests that need an installed
 * program leave out that part or skip themselves when it is absent. The expected text is built by
 * small generators that repeat the content of the samples.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "preview/DocumentView.h"
#include "preview/OfficeFormats.h"
#include "preview/PreviewKind.h"
#include "PreviewTestSupport.h"

namespace sl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Sample;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives characters rather
// than bytes: for C3 A9 the first byte counts and the second does not, so the result is 1.
std::size_t CodePoints(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The text of the long sample, as its paragraphs stand.
std::string LongText() {
    std::string text;
    for (int i = 1; i <= 120; ++i) {
        char line[96];
        // Each line is 69 bytes with its newline, so it fits the buffer, and 120 lines make 8280
        // bytes, the size the gzip listing is checked for.
        std::snprintf(line, sizeof line, "Sentence %03d of the long sample document, written to pass the limit.\n", i);
        text += line;
    }
    return text;
}

std::string SheetText() {
    std::string text;
    for (int r = 1; r <= 10; ++r) {
        // Tabs stand between cells only; the tenth cell of a row is followed by the newline.
        for (int c = 1; c <= 10; ++c) text += "R" + std::to_string(r) + "C" + std::to_string(c) + (c < 10 ? "\t" : "\n");
    }
    return text;
}

std::string SlidesText(int slides) {
    std::string text;
    for (int s = 1; s <= slides; ++s) {
        text += "Slide " + std::to_string(s) + " title\nSlide " + std::to_string(s) + " body\n";
    }
    return text;
}

// Settings under which no office program is found: the fallback paths.
ConverterSettings WithoutOffice() {
    ConverterSettings settings = ConverterSettings::Defaults();
    // The other programs keep their default settings, so the old formats can still go through
    // catdoc and its like.
    settings.soffice = "/nonexistent/soffice";
    return settings;
}

bool Installed(const char* program) { return !FindProgram(program).empty(); }

// The extension alone picks the converter, and the file may be of another type, which several
// tests use on purpose. The default settings leave out the office program, so a result does not
// depend on whether LibreOffice is installed. -1 means that no converter was chosen.
int Convert(std::string_view extension, const std::string& file, std::string* text,
            const ConverterSettings& settings = WithoutOffice()) {
    const std::unique_ptr<IDocumentView> view = CreateDocumentView(extension, settings);
    if (!view) return -1;
    return view->Convert(file, text);
}

TEST(CreateDocumentViewTest, ChoosesTheConverterBySubstringInListOrder) {
    struct Case {
        const char* extension;
        const char* converter;
    };
    // Parts of an extension match too, and the order decides between lists: "x" is in both docx
    // and xlsx but gives word, and "p" gives ppt ahead of pdf and zip. The empty extension gives
    // none, although an empty string is a substring of everything.
    const Case cases[] = {
        {"docx", "word"}, {"do", "word"},  {"rtf", "word"},   {"odt", "word"},  {"x", "word"},
        {"pps", "ppt"},   {"ps", "ppt"},   {"odp", "ppt"},    {"p", "ppt"},     {"xlsx", "excel"},
        {"csv", "excel"}, {"vcf", "excel"}, {"pdf", "pdf"},   {"zip", "zip"},   {"7z", "zip"},
        {"gz", "zip"},    {"iso", "zip"},  {"DOCX", "word"},  {"jpg", "none"},  {"", "none"},
        {"mp3", "none"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<IDocumentView> view = CreateDocumentView(c.extension);
        const char* got = !view                                   ? "none"
                          : dynamic_cast<CWord*>(view.get())      ? "word"
                          : dynamic_cast<CPPT*>(view.get())       ? "ppt"
                          : dynamic_cast<CExcel*>(view.get())     ? "excel"
                          : dynamic_cast<CPDF*>(view.get())       ? "pdf"
                          : dynamic_cast<CZIP*>(view.get())       ? "zip"
                                                                  : "?";
        EXPECT_STREQ(got, c.converter) << c.extension;
    }
}

TEST(PreviewKindTest, FlagsFollowTheExtensionAsASubstringOfTheLists) {
    struct Case {
        const char* name;
        bool media, audio, document, pdf;
    };
    // The flags are not exclusive: a pdf is also a document, and the partial extension "mp" sets
    // three of them. A name without an extension, or with nothing after its last dot, sets none.
    const Case cases[] = {
        {"song.mp3", true, true, false, false},   {"clip.AVI", true, false, false, false},
        {"report.pdf", false, false, true, true}, {"letter.doc", false, false, true, false},
        {"noextension", false, false, false, false}, {"trailing.", false, false, false, false},
        {"photo.jpe", false, false, false, false}, {"x.mp", true, true, true, false},
        {"a.b.tar", false, false, true, false},
    };
    for (const Case& c : cases) {
        const PreviewKind kind = PreviewKindOf(c.name);
        EXPECT_EQ(kind.isMedia, c.media) << c.name;
        EXPECT_EQ(kind.isAudio, c.audio) << c.name;
        EXPECT_EQ(kind.isDocument, c.document) << c.name;
        EXPECT_EQ(kind.isPdf, c.pdf) << c.name;
    }
}

TEST(WordConverterTest, OpenFormatsGiveTheFirst2048Characters) {
    const std::string expected = preview::FirstCharacters(LongText(), kWordCharacters);
    for (const char* file : {"long.docx", "long.odt"}) {
        std::string text;
        // Both files are converted under "docx", so the word converter has to tell the two formats
        // apart by the file it is given.
        ASSERT_EQ(Convert("docx", Sample(file), &text), 0) << file;
        EXPECT_EQ(text, expected) << file;
    }
}

TEST(WordConverterTest, LegacyFormatsGoThroughCatdoc) {
    if (!Installed("catdoc")) GTEST_SKIP() << "catdoc is not installed";
    for (const char* file : {"long.doc", "long.rtf"}) {
        std::string text;
        ASSERT_EQ(Convert("doc", Sample(file), &text), 0) << file;
        EXPECT_EQ(text.rfind("Sentence 001 of the long sample", 0), 0u) << file;
        EXPECT_NE(text.find("Sentence 010"), std::string::npos) << file;
        // The limit counts characters, not bytes, hence CodePoints instead of size(). The rest of
        // the text is checked only by its start and one later sentence, not line by line.
        EXPECT_EQ(CodePoints(text), kWordCharacters) << file;
    }
}

TEST(ExcelConverterTest, TopLeftTenByTenCellsOfTheSheet) {
    std::vector<const char*> files = {"sheet.xlsx", "sheet.ods", "sheet.csv"};
    // With no office program in the settings, the old .xls format depends on xls2csv, so it is
    // tested only where that is installed.
    if (Installed("xls2csv")) files.push_back("sheet.xls");
    for (const char* file : files) {
        std::string text;
        ASSERT_EQ(Convert("xls", Sample(file), &text), 0) << file;
        EXPECT_EQ(text, SheetText()) << file;
    }
}

TEST(ExcelConverterTest, StoredNumbersAreShownByTheirFormat) {
    std::string text;
    ASSERT_EQ(Convert("xlsx", Sample("formats.xlsx"), &text), 0);
    // The percent format multiplies by 100 and fixes two decimals, so 0.125 reads 12.50%, while a
    // plain number such as 0.1 appears without padding.
    EXPECT_EQ(text,
              "Date\tShare\tAmount\tTime\n"
              "2023-07-15\t12.50%\t0.1\t13:45:00\n"
              "1999-12-31\t50.00%\t1234.5\t08:00:00\n");
}

TEST(ExcelConverterTest, WindowStartsAtTheFirstUsedCell) {
    // The first two rows and the first two columns are empty, so the window begins at B. Its first
    // row is one cell shorter than the second and is filled with an empty one, which leaves the
    // tab after C. In the quoted field the comma is text and each doubled quote stands for one,
    // giving E,"F".
    const preview::SheetWindow window = preview::DelimitedWindow(",,\n,,\n,,B,C\n,,D,,\"E,\"\"F\"\"\"\n", ',');
    ASSERT_EQ(window.rows.size(), 2u);
    EXPECT_EQ(preview::WindowText(window), "B\tC\t\nD\t\tE,\"F\"\n");
}

TEST(PowerPointConverterTest, TextFramesOfTheFirstTwentySlides) {
    for (const char* file : {"slides.pptx", "slides.odp"}) {
        std::string text;
        ASSERT_EQ(Convert("ppt", Sample(file), &text), 0) << file;
        // The comparison is exact, so text from a slide after number kSlides would fail it as
        // surely as a missing one.
        EXPECT_EQ(text, SlidesText(kSlides)) << file;
    }
}

TEST(LibreOfficeTest, ConvertsWhatTheOtherWaysCannotRead) {
    if (!Installed("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    ConverterSettings settings = ConverterSettings::Defaults();
    // With catppt out of reach, the old .ppt file can be read only through LibreOffice.
    settings.catppt = "/nonexistent/catppt";
    std::string text;
    ASSERT_EQ(Convert("ppt", Sample("slides.ppt"), &text, settings), 0);
    EXPECT_EQ(text, SlidesText(kSlides));
}

TEST(PdfConverterTest, FirstPageBecomesThePicture) {
    const ConverterSettings settings = ConverterSettings::Defaults();
    struct Case {
        const char* file;
        int result;
        unsigned width, height;  // 0: at most the renderer's limit
    };
    // A4 is 210 by 297 mm, so at 150 dots per inch the width is 210 / 25.4 * 150 = 1240 and the
    // height 1754. The docx is there to show that a file of another type is refused.
    const Case cases[] = {
        {"long.pdf", 0, 1240, 1754},     // A4 at 150 dpi
        {"absurd-page.pdf", 0, 0, 0},     // drawn smaller to fit the pixel limit
        {"broken.pdf", kErrorInvalidParameter, 0, 0},
        {"long.docx", kErrorInvalidParameter, 0, 0},
    };
    // The cases share one picture path, so the old picture is removed before each conversion.
    // Otherwise the one left by an earlier case would make the check that a broken file gives no
    // picture fail.
    for (const Case& c : cases) {
        ::unlink(PdfPicturePath(settings).c_str());
        // The PDF converter delivers a picture and must leave the text argument as it was, on
        // success as well as on failure.
        std::string text = "untouched";
        EXPECT_EQ(Convert("pdf", Sample(c.file), &text, settings), c.result) << c.file;
        EXPECT_EQ(text, "untouched");
        std::ifstream png(PdfPicturePath(settings), std::ios::binary);
        if (c.result != 0) {
            EXPECT_FALSE(png.is_open()) << c.file;
            continue;
        }
        // A PNG begins with an 8-byte signature, then the length and type of the IHDR chunk, 4
        // bytes each. Width and height follow at offsets 16 and 20, so 24 bytes are enough.
        unsigned char header[24] = {};
        png.read(reinterpret_cast<char*>(header), sizeof header);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(header + 1), 3), "PNG") << c.file;
        // The numbers are stored high byte first: 00 00 04 D8 is 4 * 256 + 216 = 1240.
        const unsigned width = header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
        const unsigned height = header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23];
        if (c.width != 0) {
            EXPECT_EQ(width, c.width) << c.file;
            EXPECT_EQ(height, c.height) << c.file;
        } else {
            EXPECT_GT(width, 0u);
            EXPECT_LE(width, 4096u) << c.file;
            EXPECT_LE(height, 4096u) << c.file;
        }
        // Nothing of the tool's own naming is left behind.
        EXPECT_FALSE(std::ifstream(JoinPath(settings.scanLogFolder, "pdf-000001.png")).is_open());
    }
}

TEST(ArchiveConverterTest, ListingsOfSeveralFormats) {
    // The whole mix is converted under "zip", so the format has to be found from the file and not
    // from the extension passed.
    for (const char* file : {"tree.zip", "tree.7z", "tree.tar", "tree.tar.gz", "tree.tar.bz2"}) {
        std::string text;
        ASSERT_EQ(Convert("zip", Sample(file), &text), 0) << file;
        EXPECT_EQ(text.rfind("-------------------", 0), 0u) << file;
        EXPECT_NE(text.find("second.txt"), std::string::npos) << file;
        EXPECT_NE(text.find("folder/first.txt"), std::string::npos) << file;
        // A control character in a name is shown escaped, never raw.
        EXPECT_NE(text.find("odd\\x0Aname.txt"), std::string::npos) << file;
        EXPECT_NE(text.find("3 files"), std::string::npos) << file;
    }
    std::string text;
    ASSERT_EQ(Convert("gz", Sample("long.txt.gz"), &text), 0);
    // 8280 is the size of the unpacked text, the same as that of LongText().
    EXPECT_NE(text.find("8280  long.txt"), std::string::npos) << text;
    // A member path that climbs out of its folder is listed as it is stored.
    ASSERT_EQ(Convert("tar", Sample("climb.tar"), &text), 0);
    EXPECT_NE(text.find("../../etc/climbed.txt"), std::string::npos);
}

TEST(ArchiveConverterTest, ListingWithoutDashesGivesNoText) {
    const std::string folder = test::FreshFolder("no-dashes");
    test::StandInCopy(folder, "Extract");  // prints its own usage, no listing
    ConverterSettings settings = ConverterSettings::Defaults();
    settings.toolsFolder = folder + "/";
    std::string text = "untouched";
    EXPECT_EQ(Convert("zip", Sample("tree.zip"), &text, settings), kErrorInvalidParameter);
    // The same error comes with the default tools folder when the file is no archive. The text is
    // checked after both calls, so neither failure may write to it.
    EXPECT_EQ(Convert("zip", Sample("not-an-archive.zip"), &text), kErrorInvalidParameter);
    EXPECT_EQ(text, "untouched");
}

TEST(FallbackTest, MissingHelpersAndConvertersMakeConvertFail) {
    ConverterSettings settings = WithoutOffice();
    settings.toolsFolder = "/nonexistent/";
    // Every way to read these files is closed here, the office program by WithoutOffice() and the
    // rest by these paths, so each case has to end in the error with its text still empty.
    settings.catdoc = settings.xls2csv = settings.catppt = "/nonexistent/tool";
    struct Case {
        const char* extension;
        const char* file;
    };
    const Case cases[] = {{"pdf", "long.pdf"}, {"zip", "tree.zip"}, {"doc", "long.doc"},
                          {"xls", "sheet.xls"}, {"ppt", "slides.ppt"}};
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(Convert(c.extension, Sample(c.file), &text, settings), kErrorInvalidParameter) << c.file;
        EXPECT_TRUE(text.empty()) << c.file;
    }
}

TEST(WatchdogTest, AHangingConverterIsEnded) {
    const std::string folder = test::FreshFolder("hang");
    const std::string hang = test::StandIn(folder, "hang");
    ConverterSettings settings = ConverterSettings::Defaults();
    settings.catdoc = hang;
    settings.soffice = hang;
    // The two limits add up to 0.6 s, so the 5 s bound below leaves room for a slow machine but
    // still catches a wait that is not cut off.
    settings.legacyTimeout = 300ms;
    settings.officeTimeout = 300ms;
    const auto start = Clock::now();
    std::string text;
    // catdoc hangs, then LibreOffice hangs: both are ended.
    EXPECT_EQ(Convert("doc", Sample("long.doc"), &text, settings), kErrorInvalidParameter);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(BadInputTest, DamagedAndHugeFilesGiveTheFallbackOrBoundedText) {
    std::string text;
    // A document cut short (as a found file often is) still shows what its
    // readable start holds.
    ASSERT_EQ(Convert("docx", Sample("damaged.docx"), &text), 0);
    EXPECT_EQ(text, preview::FirstCharacters(LongText(), kWordCharacters));
    // The damaged document that still converts as a word file is refused by the spreadsheet
    // converter, so the leniency does not spread to content of the wrong kind.
    EXPECT_EQ(Convert("xlsx", Sample("damaged.docx"), &text), kErrorInvalidParameter);
    EXPECT_EQ(Convert("pptx", Sample("not-an-archive.zip"), &text), kErrorInvalidParameter);
    // A 200 MiB document part: read as far as the member limit, which holds
    // far more than the characters shown.
    ASSERT_EQ(Convert("docx", Sample("bigpart.docx"), &text), 0);
    // The huge part must still fill the limit exactly, neither stopping short nor passing on more.
    EXPECT_EQ(CodePoints(text), kWordCharacters);
    EXPECT_EQ(text.rfind("Endless text of a huge document part.\n", 0), 0u);
    // Nesting a million elements deep is walked without recursion.
    ASSERT_EQ(Convert("docx", Sample("deep.docx"), &text), 0);
    EXPECT_EQ(text.rfind("deep\n\n", 0), 0u);
    EXPECT_EQ(CodePoints(text), kWordCharacters);
    // Archive bombs: the zip lists its 1.5 GiB member from the directory;
    // the tar.gz is unpacked only up to the lister's limit.
    for (const char* file : {"bomb.zip", "bomb.tar.gz"}) {
        const auto start = Clock::now();
        ASSERT_EQ(Convert("zip", Sample(file), &text), 0) << file;
        // 1610612736 is 1.5 * 2^30, the full size of the member, and it must appear for both
        // archives.
        EXPECT_NE(text.find("1610612736  huge.bin"), std::string::npos) << file;
        EXPECT_LT(Clock::now() - start, 15s) << file;
    }
    // The text is still that of the last file in the loop, bomb.tar.gz, so the order of that list
    // matters here.
    EXPECT_NE(text.find("The listing stops here"), std::string::npos);
}

}  // namespace
}  // namespace sl
