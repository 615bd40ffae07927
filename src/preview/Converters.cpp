/*
 * Turns a found document, sheet, slide show or archive into preview text, and a PDF into a picture
 * file. CreateDocumentView picks a converter by extension; CWord, CExcel and CPPT then look at the
 * first bytes with KindOf, try the package readers or a catdoc tool, and fall back to LibreOffice
 * through ThroughOffice when that gives nothing. CPDF and CZIP run one helper from the tools
 * folder instead. Outside programs go through RunProcess with a time limit and the stop flag of
 * ConverterSettings. A nonzero return means there is nothing to show.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "preview/DocumentView.h"
#include "preview/OfficeFormats.h"

namespace sl {

namespace {

using namespace preview;

// These lists are searched as plain text by CreateDocumentView, so "*." and "|" only keep the
// entries apart and a piece of an entry matches too: "pp" is found in "*.ppt", "z" first in
// "*.zip".
constexpr std::string_view kWordList = "*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt";
constexpr std::string_view kPowerPointList = "*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp";
constexpr std::string_view kExcelList =
    "*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg";
constexpr std::string_view kPdfList = "*.pdf";
constexpr std::string_view kArchiveList =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

// Bytes of a text file (csv, vcf, ics) read for its first cells.
constexpr std::size_t kMaxTextBytes = 4u << 20;
// Output kept from a converting program.
constexpr std::size_t kMaxToolOutput = 4u << 20;
// Output kept from the archive lister, its error output included, since CZIP merges the two.
constexpr std::size_t kMaxListingBytes = 1u << 20;

// What the first bytes say a file is, whatever its extension claims. kOther also covers files that
// are too short or cannot be read.
enum class Kind { kZip, kOle, kRtf, kOther };

// A short file still reports how many bytes were read, and one that does not open reports 0, so
// each test checks n before it compares bytes.
Kind KindOf(const std::string& path) {
    std::array<unsigned char, 8> head{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto n = in.gcount();
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return Kind::kZip;
    static constexpr unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n == 8 && std::equal(head.begin(), head.end(), kOle)) return Kind::kOle;
    if (n >= 5 && std::string_view(reinterpret_cast<const char*>(head.data()), 5) == "{\\rtf") return Kind::kRtf;
    return Kind::kOther;
}

// The part after the last dot: "Report.XLSX" gives "xlsx", "a.tar.gz" gives "gz"; a name without a
// dot, or ending in one, gives "".
std::string LowerExtension(const std::string& path) {
    const std::string name = FileNameOf(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : AsciiLowerCopy(name.substr(dot + 1));
}

bool HasVisibleText(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

// Runs one of the catdoc tools; its text on success.
bool RunLegacyTool(const std::string& program, const std::string& input, const ConverterSettings& settings,
                   std::string* text) {
    ProcessOptions options;
    options.timeout = settings.legacyTimeout;
    options.stop = settings.stop;
    options.maxOutputBytes = kMaxToolOutput;
    // The "--" ends the options, so an input name that starts with "-" is still taken as a file.
    const ProcessResult r = RunProcess({program, "-d", "utf-8", "--", input}, options);
    // A tool that runs but prints only blanks counts as failed, which sends the caller on to
    // LibreOffice. *text is written on success only.
    if (!r.Succeeded() || !HasVisibleText(r.out)) return false;
    *text = ValidUtf8(r.out);
    return true;
}

std::string FileUrl(const std::string& path) {
    std::string url = "file://";
    for (const char c : path) {
        // Without the cast a byte above 0x7F could be negative and would print as more than two
        // hex digits.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", u);
            url += code;
        }
    }
    return url;
}

// A private folder for one LibreOffice run: its profile, the input under a
// plain name, and the output. Removed with everything in it.
class OfficeFolder {
public:
    // mkdtemp replaces the X's in place and creates the folder for this user alone. On failure
    // path_ stays empty, which ThroughOffice tests. A relative TMPDIR is ignored because the path
    // also goes into a file URL and HOME, which need an absolute one.
    OfficeFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/sectorlark-office-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Two copies would both remove the same folder.
    OfficeFolder(const OfficeFolder&) = delete;
    OfficeFolder& operator=(const OfficeFolder&) = delete;
    ~OfficeFolder() {
        if (!path_.empty()) RemoveTree(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Has LibreOffice turn input into an OOXML file of the given format and
// reads it with the reader; false when LibreOffice is missing, fails or
// passes its time limit (it is then ended with everything it started).
bool ThroughOffice(const std::string& input, const char* format, const ConverterSettings& settings,
                   const std::function<bool(const std::string&)>& reader) {
    const std::string program = FindProgram(settings.soffice);
    if (program.empty()) return false;
    OfficeFolder folder;
    if (folder.Path().empty()) return false;
    std::error_code ec;
    // A symbolic link's relative target is resolved from the link's own folder, so a relative
    // input would point to nothing from inside the temporary folder.
    const std::filesystem::path source = std::filesystem::absolute(input, ec);
    if (ec) return false;
    // The input goes in under a plain name, so that the found file's own
    // name can never be read as an option or change the output's name.
    std::string extension = LowerExtension(input);
    // LowerExtension has already folded capitals, so anything outside a-z and 0-9 is unusual:
    // "doc~" becomes "bin".
    if (extension.empty() || extension.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
        extension = "bin";
    }
    const std::string in = folder.Path() + "/input." + extension;
    if (::symlink(source.c_str(), in.c_str()) != 0) return false;
    const std::string out = folder.Path() + "/out";
    ProcessOptions options;
    options.timeout = settings.officeTimeout;
    options.stop = settings.stop;
    options.maxOutputBytes = 64 * 1024;
    options.mergeStderr = true;
    // HOME and the profile URL below both point into the folder, so what LibreOffice writes there
    // goes away with it. The separate profile also keeps this run apart from a LibreOffice the
    // user has open, which could otherwise take over the request.
    options.extraEnvironment = {"HOME=" + folder.Path()};
    const ProcessResult r = RunProcess({program, "--headless", "--norestore", "--nologo", "--nodefault",
                                        "--nolockcheck", "-env:UserInstallation=" + FileUrl(folder.Path() + "/profile"),
                                        "--convert-to", format, "--outdir", out, in},
                                       options);
    // The exit status is not looked at; what decides is whether the expected output exists as a
    // regular file.
    if (r.error != 0 || r.timedOut) return false;
    // LibreOffice keeps the base name and changes the extension: input.doc gives out/input.docx.
    // The separate out folder keeps the result clear of the link when both have the same
    // extension.
    const std::string converted = out + "/input." + format;
    struct stat st {};
    if (::stat(converted.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The reader has to finish here, since the converted file is deleted when folder goes out of
    // scope on return.
    return reader(converted);
}

// Allocates the whole limit, then shrinks to what was read. A file that cannot be opened gives "",
// just as an empty one does.
std::string ReadStart(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

}  // namespace

ConverterSettings ConverterSettings::Defaults() {
    ConverterSettings settings;
    // toolsFolder must keep its trailing "/", because CPDF and CZIP append the program name to it
    // directly.
    settings.toolsFolder = ApplicationFolder() + "tools/";
    settings.scanLogFolder = JoinPath(ApplicationDataFolder(), "ScanLog");
    return settings;
}

std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension, const ConverterSettings& settings) {
    // An empty text would match every list.
    if (extension.empty()) return nullptr;
    // The lists are in lower case, so folding the extension makes "DOCX" work too.
    const std::string lower = AsciiLowerCopy(extension);
    auto in = [&](std::string_view list) { return list.find(lower) != std::string_view::npos; };
    // The order decides for a piece found in several lists: "od" is in "*.odt", "*.odp" and
    // "*.odc", and gets the Word converter.
    if (in(kWordList)) return std::make_unique<CWord>(settings);
    if (in(kPowerPointList)) return std::make_unique<CPPT>(settings);
    if (in(kExcelList)) return std::make_unique<CExcel>(settings);
    if (in(kPdfList)) return std::make_unique<CPDF>(settings);
    if (in(kArchiveList)) return std::make_unique<CZIP>(settings);
    return nullptr;
}

// One fixed name for all PDFs: each successful conversion replaces the picture of the one before.
std::string PdfPicturePath(const ConverterSettings& settings) { return JoinPath(settings.scanLogFolder, "tmp.jpg"); }

int CWord::Convert(const std::string& input, std::string* text) {
    std::string result;
    bool done = false;
    switch (KindOf(input)) {
        case Kind::kZip:
            // An .odt is a zip as well. It has no word/document.xml, so DocxText returns false and
            // OdtText gets its turn.
            done = DocxText(input, kWordCharacters, &result) || OdtText(input, kWordCharacters, &result);
            break;
        case Kind::kOle:
        case Kind::kRtf:
            done = RunLegacyTool(settings_.catdoc, input, settings_, &result);
            break;
        case Kind::kOther:
            break;
    }
    if (!done) {
        // Reached for unknown kinds and also when the direct reader failed, so a damaged or
        // unusual .docx gets a second try after LibreOffice has rewritten it.
        done = ThroughOffice(input, "docx", settings_,
                             [&](const std::string& docx) { return DocxText(docx, kWordCharacters, &result); });
    }
    if (!done) return kErrorInvalidParameter;
    *text = FirstCharacters(result, kWordCharacters);
    return 0;
}

int CExcel::Convert(const std::string& input, std::string* text) {
    SheetWindow window;
    bool done = false;
    switch (KindOf(input)) {
        case Kind::kZip:
            done = XlsxWindow(input, &window) || OdsWindow(input, &window);
            break;
        case Kind::kOle: {
            std::string csv;
            if (RunLegacyTool(settings_.xls2csv, input, settings_, &csv)) {
                // One sheet after another, separated by form feeds: the first
                // is shown.
                csv.resize(std::min(csv.size(), csv.find('\f')));
                window = DelimitedWindow(csv, ',');
                done = true;
            }
            break;
        }
        case Kind::kRtf:
        case Kind::kOther: {
            const std::string extension = LowerExtension(input);
            if (extension == "csv" || extension == "ics" || extension == "vcf") {
                // Calendar and contact lines contain commas of their own; with a tab as separator
                // such a line stays in one cell.
                window = DelimitedWindow(ReadStart(input, kMaxTextBytes), extension == "csv" ? ',' : '\t');
                done = true;
            }
            break;
        }
    }
    if (!done) {
        // Also the path for the other kinds in the list, such as drawings, that are neither zip
        // nor OLE or whose direct reading failed.
        done = ThroughOffice(input, "xlsx", settings_, [&](const std::string& xlsx) { return XlsxWindow(xlsx, &window); });
    }
    if (!done) return kErrorInvalidParameter;
    *text = ValidUtf8(WindowText(window));
    return 0;
}

int CPPT::Convert(const std::string& input, std::string* text) {
    std::string result;
    bool done = false;
    switch (KindOf(input)) {
        case Kind::kZip:
            done = PptxText(input, kSlides, &result) || OdpText(input, kSlides, &result);
            break;
        case Kind::kOle:
            done = RunLegacyTool(settings_.catppt, input, settings_, &result);
            break;
        // RTF and unknown content have no direct reader here and go straight to LibreOffice.
        default:
            break;
    }
    if (!done) {
        done = ThroughOffice(input, "pptx", settings_,
                             [&](const std::string& pptx) { return PptxText(pptx, kSlides, &result); });
    }
    if (!done) return kErrorInvalidParameter;
    *text = ValidUtf8(result);
    return 0;
}

int CPDF::Convert(const std::string& input, std::string*) {
    MakeDirectories(settings_.scanLogFolder);
    const std::string root = JoinPath(settings_.scanLogFolder, "pdf");
    // root is handed to the renderer as the start of the output name; page 1 is then looked for
    // under this name.
    const std::string expected = root + "-000001.png";
    // A picture left from an earlier run must never stand for this file.
    ::unlink(expected.c_str());
    ProcessOptions options;
    options.timeout = settings_.toolTimeout;
    options.stop = settings_.stop;
    options.maxOutputBytes = 64 * 1024;
    options.mergeStderr = true;
    const ProcessResult r = RunProcess({settings_.toolsFolder + "tool", input, "-f", "1", "-l", "1", root}, options);
    ::unlink((expected + ".part").c_str());
    struct stat st {};
    // The picture itself is the proof of success, not the exit status. Whatever lies at that name
    // after a failure is removed.
    if (r.error != 0 || r.timedOut || ::stat(expected.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ::unlink(expected.c_str());
        return kErrorInvalidParameter;
    }
    // Source and target are in the same folder, so the rename replaces the former picture in one
    // step and a reader sees the old one or the new one, not a half-written file.
    if (::rename(expected.c_str(), PdfPicturePath(settings_).c_str()) != 0) {
        // Read before the unlink, which can set an error of its own.
        const int error = LastError();
        ::unlink(expected.c_str());
        return error;
    }
    return 0;
}

int CZIP::Convert(const std::string& input, std::string* text) {
    ProcessOptions options;
    options.timeout = settings_.toolTimeout;
    options.stop = settings_.stop;
    options.maxOutputBytes = kMaxListingBytes;
    options.mergeStderr = true;
    const ProcessResult r = RunProcess({settings_.toolsFolder + "Extract", "l", input}, options);
    if (r.error != 0) return kErrorInvalidParameter;
    // Whatever is printed before the first dashed rule is cut off. Output without a rule, such as
    // an error message, counts as no listing.
    const auto dashes = r.out.find("-------------------");
    if (dashes == std::string::npos) return kErrorInvalidParameter;
    *text = ValidUtf8(std::string_view(r.out).substr(dashes));
    return 0;
}

}  // namespace sl
