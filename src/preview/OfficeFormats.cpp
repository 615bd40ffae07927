/*
 * Reads the first text, cells or slides out of OOXML and OpenDocument packages, and cells out of
 * delimited text. The package readers share one path: ReadPackage unpacks the wanted members into
 * a map keyed by lower-case name, Parse builds an XML tree from one of them, and Walk or sibling
 * loops collect the text. OOXML readers first ask MainPart for the main part and reach sheets and
 * slides through ReadRelationships; OpenDocument readers go to content.xml. Cells are gathered in
 * a Grid, which cuts the window. On failure the package readers return false and leave the
 * caller's result untouched.
 */
#include "preview/OfficeFormats.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <pugixml.hpp>

#include "platform/Text.h"

namespace sl::preview {

namespace {

constexpr int kMaxCells = 100000;       // cells of a sheet kept before the window is cut
constexpr int kMaxColumn = 16384;       // columns beyond this are not looked at
// 1048576 rows. Repeat uses the same bound for its counts.
constexpr std::int64_t kMaxRow = 1 << 20;
constexpr int kMaxRepeat = 1000;        // copies of one repeated non-empty cell or row

// ---- XML -----------------------------------------------------------------

enum class Visit { kDescend, kSkip, kStop };

// Visits the nodes below root in document order without recursion (the
// nesting of a hostile file is unbounded); leave runs after the children of
// every node that was descended into.
template <class Enter, class Leave>
void Walk(pugi::xml_node root, Enter enter, Leave leave) {
    // The root gets neither enter nor leave. kSkip passes over a node's children and its leave;
    // kStop returns at once, so ancestors that are still open get no leave either.
    pugi::xml_node node = root.first_child();
    while (node) {
        const Visit visit = enter(node);
        if (visit == Visit::kStop) return;
        if (visit == Visit::kDescend) {
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            // A node without children is left right away, which is how an empty paragraph still
            // gets its line feed.
            leave(node);
        }
        // Climbs until a node has a next sibling, leaving each finished parent on the way. Coming
        // back to root ends the walk.
        while (!node.next_sibling()) {
            node = node.parent();
            if (!node || node == root) return;
            leave(node);
        }
        node = node.next_sibling();
    }
}

template <class Enter>
void Walk(pugi::xml_node root, Enter enter) {
    Walk(root, enter, [](pugi::xml_node) {});
}

// "w:p" gives "p". OOXML names are compared this way because the prefix is the writer's choice.
// The view points into the document and must not outlive it.
std::string_view LocalName(pugi::xml_node node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view LocalName(pugi::xml_attribute attribute) {
    const std::string_view name = attribute.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first element below root (at any depth) with that local or full name.
pugi::xml_node FindElement(pugi::xml_node root, std::string_view name, bool local) {
    // Stays a null node when nothing matches. pugixml answers calls on a null node with empty
    // results, so callers may test it or simply loop over it.
    pugi::xml_node found;
    Walk(root, [&](pugi::xml_node n) {
        if (n.type() != pugi::node_element) return Visit::kSkip;
        if ((local ? LocalName(n) : std::string_view(n.name())) == name) {
            found = n;
            return Visit::kStop;
        }
        return Visit::kDescend;
    });
    return found;
}

// Looks at direct children only, unlike FindElement, so a nested element of the same name is not
// picked up. Gives a null node when there is none.
pugi::xml_node Child(pugi::xml_node parent, std::string_view localName) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && LocalName(c) == localName) return c;
    }
    return {};
}

// Parses a member; a cut member keeps what was read before the cut.
bool Parse(const Members& members, const std::string& name, pugi::xml_document* document) {
    // Keys in members are lower case, so name has to be as well.
    const auto it = members.find(name);
    if (it == members.end()) return false;
    // parse_ws_pcdata keeps text nodes made only of white space. Without it a run that holds a
    // single space between two words would vanish and join them.
    const pugi::xml_parse_result result =
        document->load_buffer(it->second.data(), it->second.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    // A member cut at kMaxMemberBytes ends in a parse error, but the nodes built before the error
    // remain; one is enough to go on.
    return result.status == pugi::status_ok || document->first_child();
}

// Counts code points as they are appended, to stop at a limit.
struct TextSink {
    std::string text;
    std::size_t characters = 0;
    std::size_t limit = SIZE_MAX;
    // Adds a piece whole even when it passes the limit, so text can be longer than asked. DocxText
    // and OdtText trim it with FirstCharacters.
    void Add(std::string_view piece) {
        text.append(piece);
        for (const char c : piece) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a three-byte
            // character counts once.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
        }
    }
    bool Full() const { return characters >= limit; }
};

// ---- packages ------------------------------------------------------------

// The folder part of a member name, with its trailing "/".
std::string FolderOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part.
std::string Resolve(const std::string& folder, std::string_view target) {
    // A target with a leading "/" starts at the package root, any other at folder. From
    // "xl/worksheets/", "../media/A.xml" passes through the parts xl, worksheets, drops worksheets
    // at "..", and ends as "xl/media/a.xml".
    std::string path = !target.empty() && target.front() == '/' ? std::string(target.substr(1)) : folder + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." above the package root is dropped, so the result stays inside the package.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    // Lower case to match the keys that ReadPackage makes.
    return AsciiLowerCopy(out);
}

// The relationships file of a part: "a/b.xml" -> "a/_rels/b.xml.rels".
std::string RelsOf(const std::string& part) {
    const std::string folder = FolderOf(part);
    // For the part "" this gives "_rels/.rels", the relationships of the package itself, which
    // MainPart relies on.
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// Relationship id -> resolved target, and type suffix -> first target.
struct Relationships {
    std::map<std::string, std::string> byId;
    std::map<std::string, std::string> byType;
};

// A missing relationships member gives empty maps, so callers fall back to the usual part names.
Relationships ReadRelationships(const Members& members, const std::string& part) {
    Relationships rels;
    pugi::xml_document document;
    if (!Parse(members, RelsOf(part), &document)) return rels;
    const std::string folder = FolderOf(part);
    Walk(document, [&](pugi::xml_node n) {
        if (n.type() != pugi::node_element) return Visit::kSkip;
        if (LocalName(n) == "Relationship") {
            const std::string target = Resolve(folder, n.attribute("Target").value());
            // emplace keeps the first entry when an id or a type occurs twice.
            rels.byId.emplace(n.attribute("Id").value(), target);
            std::string_view type = n.attribute("Type").value();
            const auto slash = type.rfind('/');
            // The type is a URI and only its last piece is kept: ".../relationships/styles"
            // becomes "styles". Writers that use a different URI before that piece still match.
            if (slash != std::string_view::npos) type.remove_prefix(slash + 1);
            rels.byType.emplace(std::string(type), target);
            return Visit::kSkip;
        }
        return Visit::kDescend;
    });
    return rels;
}

// The main part of an OOXML package, named by its root relationships.
std::string MainPart(const std::string& path, const std::string& fallback) {
    Members members;
    // Gives "" only when the package cannot be opened. If it opens without a usable relationship,
    // the fallback name is returned and the caller's Parse finds out whether that part exists.
    if (ReadPackage(path, [](std::string_view n) { return n == "_rels/.rels"; }, &members) != 0) return {};
    const Relationships rels = ReadRelationships(members, "");
    const auto it = rels.byType.find("officeDocument");
    return it != rels.byType.end() ? it->second : fallback;
}

// ---- sheets --------------------------------------------------------------

// The used cells of a sheet, kept up to a bound; the window is taken from
// the first used row and column.
class Grid {
public:
    // False means the grid is full and reading can end. Empty and out-of-range cells are dropped
    // with true, so one stray reference does not stop the sheet. A position given twice keeps its
    // first text.
    bool Add(std::int64_t row, std::int64_t column, std::string text) {
        if (text.empty() || row < 0 || column < 0 || column >= kMaxColumn || row >= kMaxRow) return true;
        if (static_cast<int>(cells_.size()) >= kMaxCells) return false;
        cells_.emplace(std::make_pair(row, column), std::move(text));
        return true;
    }
    SheetWindow Window() const {
        SheetWindow window;
        if (cells_.empty()) return window;
        // The map is ordered by row, then column, so its first key has the smallest row. The
        // smallest column can be in any row and needs the scan below.
        std::int64_t firstRow = cells_.begin()->first.first;
        std::int64_t firstColumn = INT64_MAX, lastRow = 0, lastColumn = 0;
        for (const auto& [key, text] : cells_) {
            firstColumn = std::min(firstColumn, key.second);
            lastRow = std::max(lastRow, key.first);
            lastColumn = std::max(lastColumn, key.second);
        }
        // With used cells from B3 to D4 the window is 2 rows by 3 columns; with A1 and Z100 used
        // it is cut to 10 by 10.
        const std::int64_t rows = std::min<std::int64_t>(lastRow - firstRow + 1, kSheetRowsLimit);
        const std::int64_t columns = std::min<std::int64_t>(lastColumn - firstColumn + 1, kSheetColumnsLimit);
        for (std::int64_t r = 0; r < rows; ++r) {
            std::vector<std::string> line;
            for (std::int64_t c = 0; c < columns; ++c) {
                const auto it = cells_.find({firstRow + r, firstColumn + c});
                // Unused positions become "", so the lines of a window are equally long.
                line.push_back(it != cells_.end() ? it->second : std::string());
            }
            window.rows.push_back(std::move(line));
        }
        return window;
    }

    // The same values as kSheetRows and kSheetColumns in DocumentView.h, but written separately:
    // changing one pair does not change the other.
    static constexpr std::int64_t kSheetRowsLimit = 10;
    static constexpr std::int64_t kSheetColumnsLimit = 10;

private:
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> cells_;
};

// "BC12" -> column 54, row 11 (0-based); false when it is not a reference.
bool ParseReference(std::string_view ref, std::int64_t* row, std::int64_t* column) {
    // "BC12": B gives 2, C gives 2 * 26 + 3 = 55, the digits give 12; less one each, column 54 and
    // row 11. On false *row and *column are left alone, so XlsxWindow can preset them.
    std::int64_t c = 0, r = 0;
    std::size_t i = 0;
    // The bound on c ends a long run of letters before the number can overflow; the letters left
    // over then fail the digit test.
    while (i < ref.size() && AsciiUpper(ref[i]) >= 'A' && AsciiUpper(ref[i]) <= 'Z' && c < kMaxColumn) {
        c = c * 26 + (AsciiUpper(ref[i]) - 'A' + 1);
        ++i;
    }
    // Letters alone or digits alone are not a cell reference.
    if (i == 0 || i == ref.size()) return false;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9' || r > kMaxRow) return false;
        r = r * 10 + (ref[i] - '0');
    }
    // Rows count from 1 in a reference, so "A0" is refused rather than giving row -1.
    if (r == 0) return false;
    *row = r - 1;
    *column = c - 1;
    return true;
}

// A missing attribute, zero or a negative count means once. The upper bound keeps the row and
// column sums of OdsWindow from overflowing.
std::int64_t Repeat(pugi::xml_node node, const char* attribute) {
    const long long value = node.attribute(attribute).as_llong(1);
    return value < 1 ? 1 : std::min<long long>(value, kMaxRow);
}

// ---- OpenDocument text ----------------------------------------------------

bool SkippedOdfElement(std::string_view name) {
    // Notes, comments, tracked changes, forms and drawings are not running text. OdpText can still
    // pass a draw: element as the root, since Walk does not hand the root to enter.
    return name == "text:note" || name == "office:annotation" || name == "office:annotation-end" ||
           name == "text:tracked-changes" || name == "text:sequence-decls" || name == "office:forms" ||
           name.substr(0, 5) == "draw:" || name.substr(0, 4) == "svg:";
}

// The paragraphs below an OpenDocument node, each ended by a line feed.
void OdfParagraphs(pugi::xml_node root, TextSink& sink) {
    Walk(
        root,
        [&](pugi::xml_node n) {
            // Stopping here also skips the line feeds of paragraphs still open, so text that
            // reached the limit need not end in one.
            if (sink.Full()) return Visit::kStop;
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                // OpenDocument puts text directly into paragraphs and spans, with no element like
                // the OOXML "t" around it, so text nodes count wherever they occur.
                sink.Add(n.value());
                return Visit::kSkip;
            }
            if (n.type() != pugi::node_element) return Visit::kSkip;
            const std::string_view name = n.name();
            if (SkippedOdfElement(name)) return Visit::kSkip;
            if (name == "text:s") {
                // A run of spaces is stored as an element with a count; without a count it stands
                // for one. The clamp keeps a huge count from filling memory.
                const long long count = std::clamp<long long>(n.attribute("text:c").as_llong(1), 1, 2048);
                sink.Add(std::string(static_cast<std::size_t>(count), ' '));
                return Visit::kSkip;
            }
            if (name == "text:tab") {
                sink.Add("\t");
                return Visit::kSkip;
            }
            if (name == "text:line-break") {
                sink.Add("\n");
                return Visit::kSkip;
            }
            return Visit::kDescend;
        },
        [&](pugi::xml_node n) {
            const std::string_view name = n.name();
            // Runs on leaving, so the line feed follows the text of nested spans and links.
            if (name == "text:p" || name == "text:h") sink.Add("\n");
        });
}

// ---- OOXML drawing text ---------------------------------------------------

// The paragraphs of a DrawingML text body, each ended by a line feed.
std::string DrawingParagraphs(pugi::xml_node body) {
    std::string text;
    // Only direct "p" children of the body are paragraphs; body and list properties beside them
    // are passed over.
    for (pugi::xml_node p = body.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element || LocalName(p) != "p") continue;
        Walk(p, [&](pugi::xml_node n) {
            if (n.type() != pugi::node_element) return Visit::kSkip;
            const std::string_view name = LocalName(n);
            if (name == "t") {
                text += n.text().get();
                return Visit::kSkip;
            }
            // Falls through to the descent: a break can hold run properties, and those are skipped
            // by the next test.
            if (name == "br") text += '\n';
            if (name == "pPr" || name == "rPr" || name == "endParaRPr") return Visit::kSkip;
            return Visit::kDescend;
        });
        text += '\n';
        // Checked after a whole paragraph, so the text can pass the bound by one paragraph.
        if (text.size() > kMaxMemberBytes) break;
    }
    return text;
}


// ---- number formats of OOXML sheets ----------------------------------------

// How a stored number is shown: the cell's text in the sheet's own program
// comes from its number format; the common kinds are followed here.
struct NumberFormat {
    enum Kind { kGeneral, kDate, kTime, kDateTime, kPercent } kind = kGeneral;
    // Used only with kPercent; dates and times are shown in one fixed form.
    int decimals = 0;  // of a percentage
};

NumberFormat ClassifyFormatCode(std::string_view code) {
    NumberFormat format;
    // Only the first section (positive numbers) counts; quoted text,
    // escaped characters and bracketed parts (colours, locales) do not.
    std::string plain;
    // plain collects the characters that carry meaning, in lower case, up to the first ";".
    for (std::size_t i = 0; i < code.size() && code[i] != ';'; ++i) {
        const char c = code[i];
        if (c == '"') {
            // Jumps to the closing quote, so the letters of a quoted word such as "days" do not
            // look like a date. An unclosed quote ends the scan.
            const auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            // Each of these takes the next character with it: an escaped literal, a space as wide
            // as that character, or a fill character.
            ++i;
        } else if (c == '[') {
            const auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const std::string_view inside = code.substr(i + 1, end - i - 1);
            if (!inside.empty() && (AsciiLower(inside[0]) == 'h' || AsciiLower(inside[0]) == 'm' || AsciiLower(inside[0]) == 's')) {
                plain += 'h';  // elapsed time
            }
            i = end;
        } else {
            plain += AsciiLower(c);
        }
    }
    // "m" means months or minutes depending on its company: "mmm" alone is a date, "mm:ss" has an
    // "s" and is a time, "d/m/yy h:mm" is both. "General" holds none of these letters and stays
    // kGeneral.
    const bool date = plain.find_first_of("yd") != std::string::npos ||
                      (plain.find('m') != std::string::npos && plain.find_first_of("hs") == std::string::npos);
    const bool time = plain.find_first_of("hs") != std::string::npos;
    if (date && time) {
        format.kind = NumberFormat::kDateTime;
    } else if (date) {
        format.kind = NumberFormat::kDate;
    } else if (time) {
        format.kind = NumberFormat::kTime;
    } else if (plain.find('%') != std::string::npos) {
        format.kind = NumberFormat::kPercent;
        const auto dot = plain.find('.');
        if (dot != std::string::npos) {
            // Counts the zeros straight after the dot: "0.00%" gives 2, "0%" has no dot and gives
            // 0.
            for (std::size_t i = dot + 1; i < plain.size() && plain[i] == '0'; ++i) ++format.decimals;
        }
    }
    return format;
}

// Built-in formats are referred to by number without their code being in the styles part, so the
// date, time and percentage ones are listed here. Other ids stay kGeneral.
NumberFormat BuiltInFormat(long id) {
    NumberFormat format;
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
        format.kind = NumberFormat::kDate;
    } else if (id == 22) {
        format.kind = NumberFormat::kDateTime;
    } else if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47) || id == 32 || id == 33) {
        format.kind = NumberFormat::kTime;
    } else if (id == 9 || id == 10) {
        format.kind = NumberFormat::kPercent;
        format.decimals = id == 10 ? 2 : 0;
    }
    return format;
}

// The number format of every cell style (the cell's "s" index).
std::vector<NumberFormat> ReadCellFormats(const Members& members, const std::string& part) {
    std::vector<NumberFormat> formats;
    pugi::xml_document styles;
    if (!Parse(members, part, &styles)) return formats;
    // The workbook's own formats by id. They are looked up before BuiltInFormat, so a format
    // defined in the styles part wins over a built-in one of the same id.
    std::map<long, NumberFormat> custom;
    if (const pugi::xml_node list = FindElement(styles, "numFmts", true)) {
        for (pugi::xml_node f = list.first_child(); f; f = f.next_sibling()) {
            if (f.type() == pugi::node_element && LocalName(f) == "numFmt") {
                custom[f.attribute("numFmtId").as_int(-1)] = ClassifyFormatCode(f.attribute("formatCode").value());
            }
        }
    }
    // Cells index cellXfs, so exactly one format is pushed per "xf", in order; skipping one would
    // shift the formats of later styles. Cells with a style past the bound are shown as plain
    // numbers.
    if (const pugi::xml_node list = FindElement(styles, "cellXfs", true)) {
        for (pugi::xml_node xf = list.first_child(); xf && formats.size() < 65536; xf = xf.next_sibling()) {
            if (xf.type() != pugi::node_element || LocalName(xf) != "xf") continue;
            const long id = xf.attribute("numFmtId").as_int(0);
            const auto it = custom.find(id);
            formats.push_back(it != custom.end() ? it->second : BuiltInFormat(id));
        }
    }
    return formats;
}

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int* year, unsigned* month, unsigned* day) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of the
    // year and the month lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of
    // the era, year 369, day 306 of that year, which is month index 10 and so 1970-01-01.
    z += 719468;
    // An era is 400 years or 146097 days. The subtraction makes the division round down for
    // negative days as well, so doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, giving a year of the era from 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // 0 is March and 11 is February. January and February therefore belong to the next calendar
    // year, which the last line adds.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2));
}

std::string FormatNumber(const std::string& stored, const NumberFormat& format, bool date1904) {
    char* end = nullptr;
    const double value = std::strtod(stored.c_str(), &end);
    // Text that is not wholly a finite number is shown as it was stored.
    if (end == stored.c_str() || *end != '\0' || !std::isfinite(value)) return stored;
    char text[64];
    if (format.kind == NumberFormat::kPercent) {
        // With one decimal, 0.256 becomes "25.6%". snprintf cuts an overlong result to the buffer.
        std::snprintf(text, sizeof text, "%.*f%%", format.decimals, value * 100.0);
        return text;
    }
    if (format.kind == NumberFormat::kGeneral || value < 0 || value > 2958465.0) {  // past 9999-12-31
        // Fifteen significant digits hide the noise of binary fractions: a stored
        // 0.30000000000000004 shows as 0.3. Dates outside the calendar's range are shown as
        // numbers too.
        std::snprintf(text, sizeof text, "%.15g", value);
        return text;
    }
    // The whole part is the day and the fraction is the time of day: 45292.75 is 2024-01-01 with
    // 0.75 * 86400 = 64800 seconds, or 18:00:00.
    auto whole = static_cast<std::int64_t>(value);
    auto seconds = static_cast<std::int64_t>(std::llround((value - static_cast<double>(whole)) * 86400.0));
    // Rounding can reach a full day: 0.999999 gives 86400 seconds. That moves to midnight of the
    // next day, so the hour stays below 24.
    if (seconds >= 86400) {
        ++whole;
        seconds -= 86400;
    }
    // Serial days count from 1900-01-00, with the 29th of February 1900
    // that never was (day 60); or from 1904-01-01.
    std::int64_t days;
    if (date1904) {
        days = whole - 24107;  // 1904-01-01 is 24107 days before 1970-01-01
    } else {
        // Serial 1 gives -25567, which is 1900-01-01, and serial 61 gives 1900-03-01. Below 60 one
        // day is added because the day that never was has not been counted yet; 59 and 60 both
        // come out as 1900-02-28.
        days = whole - 25569 + (whole < 60 ? 1 : 0);
    }
    int year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    const int h = static_cast<int>(seconds / 3600), m = static_cast<int>(seconds / 60 % 60), sec = static_cast<int>(seconds % 60);
    switch (format.kind) {
        case NumberFormat::kDate:
            std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
            break;
        case NumberFormat::kTime:
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, sec);
            break;
        default:
            std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", year, month, day, h, m, sec);
            break;
    }
    return text;
}

}  // namespace

// ---- public ----------------------------------------------------------------

int ReadPackage(const std::string& path, const std::function<bool(std::string_view)>& wanted, Members* members) {
    // Reads from the start of the package on each call and adds to members. Names reach wanted in
    // lower case, so predicates must compare with lower-case names. 0 means the package could be
    // opened, not that a wanted member was found; that shows when Parse looks for it.
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        archive_read_free(a);
        return 87;
    }
    std::size_t total = 0;
    int entries = 0;
    archive_entry* entry = nullptr;
    int status;
    std::vector<char> block(64 * 1024);
    // A warning still comes with a usable entry. The end of the package or a real error ends the
    // loop, and the members read so far are kept.
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        if (++entries > kMaxPackageEntries) break;
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) continue;
        const std::string name = AsciiLowerCopy(raw);
        // A member already present is not unpacked again, so later calls can fill the same map and
        // the first of two entries with equal names wins. The data of skipped entries is passed
        // over by the next header call.
        if (members->count(name) != 0 || !wanted(name)) continue;
        std::string data;
        for (;;) {
            const la_ssize_t n = archive_read_data(a, block.data(), block.size());
            // 0 is the end of the member and a negative value an error; in both cases the data
            // read so far is used.
            if (n <= 0) break;
            // Keeps data within kMaxMemberBytes. total counts unpacked bytes, including those cut
            // off, so a small package that unpacks to a huge size ends early.
            const std::size_t room = kMaxMemberBytes - data.size();
            data.append(block.data(), std::min<std::size_t>(static_cast<std::size_t>(n), room));
            total += static_cast<std::size_t>(n);
            if (data.size() >= kMaxMemberBytes || total >= kMaxPackageBytes) break;
        }
        members->emplace(name, std::move(data));
        if (total >= kMaxPackageBytes) break;
    }
    archive_read_free(a);
    return 0;
}

// Cuts in front of a character's first byte, so a multi-byte character is not split. For three
// characters of 1, 2 and 1 bytes and n = 2, the third one starts at byte 3 and the first 3 bytes
// are returned.
std::string FirstCharacters(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

// Goes to UTF-16 and back: invalid bytes become U+FFFD on the way and valid text comes out
// unchanged.
std::string ValidUtf8(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    return Utf16ToUtf8(units.data(), units.size());
}

bool DocxText(const std::string& path, std::size_t maxCharacters, std::string* text) {
    // The package is read twice, first for the name of the main part and then for that part alone.
    const std::string part = MainPart(path, "word/document.xml");
    if (part.empty()) return false;
    Members members;
    if (ReadPackage(path, [&](std::string_view n) { return n == part; }, &members) != 0) return false;
    pugi::xml_document document;
    if (!Parse(members, part, &document)) return false;
    const pugi::xml_node body = FindElement(document, "body", true);
    if (!body) return false;
    TextSink sink;
    sink.limit = maxCharacters;
    Walk(
        body,
        [&](pugi::xml_node n) {
            if (sink.Full()) return Visit::kStop;
            if (n.type() != pugi::node_element) return Visit::kSkip;
            const std::string_view name = LocalName(n);
            // The parent matters because names are reused: a "tab" inside a run is a tab
            // character, while one inside "tabs" only defines a tab stop.
            const bool inRun = LocalName(n.parent()) == "r";
            if (name == "t" && inRun) {
                sink.Add(n.text().get());
                return Visit::kSkip;
            }
            if (inRun && name == "tab") sink.Add("\t");
            if (inRun && (name == "br" || name == "cr")) sink.Add("\n");
            // Deleted text, field codes, properties and drawings are not
            // part of the document's running text.
            if (name == "delText" || name == "instrText" || name == "pPr" || name == "rPr" || name == "sectPr" ||
                name == "drawing" || name == "pict" || name == "object" || name == "AlternateContent") {
                return Visit::kSkip;
            }
            // Unknown elements such as links, insertions and tables are entered, so the runs
            // inside them count.
            return Visit::kDescend;
        },
        [&](pugi::xml_node n) {
            if (LocalName(n) == "p") sink.Add("\n");
        });
    *text = FirstCharacters(sink.text, maxCharacters);
    return true;
}

bool OdtText(const std::string& path, std::size_t maxCharacters, std::string* text) {
    Members members;
    if (ReadPackage(path, [](std::string_view n) { return n == "content.xml"; }, &members) != 0) return false;
    pugi::xml_document document;
    if (!Parse(members, "content.xml", &document)) return false;
    // Compared with the full prefixed name, as OdfParagraphs does for the elements below it.
    const pugi::xml_node body = FindElement(document, "office:text", false);
    if (!body) return false;
    TextSink sink;
    sink.limit = maxCharacters;
    OdfParagraphs(body, sink);
    *text = FirstCharacters(sink.text, maxCharacters);
    return true;
}

bool XlsxWindow(const std::string& path, SheetWindow* window) {
    const std::string workbook = MainPart(path, "xl/workbook.xml");
    if (workbook.empty()) return false;
    Members members;
    const std::string workbookRels = RelsOf(workbook);
    // The result is not tested: if the workbook is absent, the Parse that follows returns false.
    ReadPackage(path, [&](std::string_view n) { return n == workbook || n == workbookRels; }, &members);
    pugi::xml_document book;
    if (!Parse(members, workbook, &book)) return false;
    const Relationships rels = ReadRelationships(members, workbook);

    // The active sheet: bookViews/workbookView@activeTab indexes the sheets.
    int active = 0;
    if (const pugi::xml_node view = FindElement(book, "workbookView", true)) {
        active = std::max(0, view.attribute("activeTab").as_int(0));
    }
    std::vector<std::string> sheets;
    if (const pugi::xml_node list = FindElement(book, "sheets", true)) {
        for (pugi::xml_node s = list.first_child(); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || LocalName(s) != "sheet") continue;
            for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                // A sheet also has a plain "sheetId"; the one wanted is the prefixed id, as in
                // "r:id", which leads to the relationship.
                if (LocalName(a) == "id" && std::string_view(a.name()).find(':') != std::string_view::npos) {
                    const auto it = rels.byId.find(a.value());
                    // An unresolved id still takes a place as "", because activeTab counts sheets
                    // by position.
                    sheets.push_back(it != rels.byId.end() ? it->second : std::string());
                }
            }
        }
    }
    if (sheets.empty()) return false;
    // An activeTab past the end falls back to the first sheet.
    const std::string sheet = sheets[static_cast<std::size_t>(active) < sheets.size() ? active : 0];
    const auto shared = rels.byType.find("sharedStrings");
    const std::string sharedPart = shared != rels.byType.end() ? shared->second : "xl/sharedstrings.xml";
    const auto styled = rels.byType.find("styles");
    const std::string stylesPart = styled != rels.byType.end() ? styled->second : "xl/styles.xml";
    // Adds to the same map; the workbook and its relationships are not unpacked again.
    ReadPackage(path, [&](std::string_view n) { return n == sheet || n == sharedPart || n == stylesPart; }, &members);
    const std::vector<NumberFormat> formats = ReadCellFormats(members, stylesPart);
    bool date1904 = false;
    if (const pugi::xml_node properties = FindElement(book, "workbookPr", true)) {
        const std::string_view flag = properties.attribute("date1904").value();
        date1904 = flag == "1" || flag == "true";
    }

    // Cells refer to these by position, so each "si" adds one entry even when it is empty. Text
    // split into several formatted runs is joined.
    std::vector<std::string> strings;
    pugi::xml_document sst;
    if (Parse(members, sharedPart, &sst)) {
        if (const pugi::xml_node root = FindElement(sst, "sst", true)) {
            for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling()) {
                if (si.type() != pugi::node_element || LocalName(si) != "si") continue;
                std::string value;
                Walk(si, [&](pugi::xml_node n) {
                    if (n.type() != pugi::node_element) return Visit::kSkip;
                    if (LocalName(n) == "rPh") return Visit::kSkip;  // phonetic guide, not shown
                    if (LocalName(n) == "t") {
                        value += n.text().get();
                        return Visit::kSkip;
                    }
                    return Visit::kDescend;
                });
                strings.push_back(std::move(value));
            }
        }
    }

    pugi::xml_document data;
    if (!Parse(members, sheet, &data)) return false;
    const pugi::xml_node sheetData = FindElement(data, "sheetData", true);
    if (!sheetData) return false;
    Grid grid;
    // One before the first row, so that a row without its own number follows the one before, and a
    // first row without one becomes row 0.
    std::int64_t row = -1;
    for (pugi::xml_node r = sheetData.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || LocalName(r) != "row") continue;
        const long long number = r.attribute("r").as_llong(0);
        row = number > 0 ? number - 1 : row + 1;
        std::int64_t column = -1;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || LocalName(c) != "c") continue;
            // Preset to the place after the previous cell; ParseReference overwrites it only when
            // the cell has a valid reference. With A1, then C1, then a cell without reference, the
            // last goes to column 3.
            std::int64_t cellRow = row, cellColumn = column + 1;
            ParseReference(c.attribute("r").value(), &cellRow, &cellColumn);
            column = cellColumn;
            const std::string_view type = c.attribute("t").value();
            // A cell without "v" gives "" through the null node.
            const std::string value = Child(c, "v").text().get();
            std::string shown;
            if (type == "s") {
                const unsigned long long index = std::strtoull(value.c_str(), nullptr, 10);
                // An index past the table leaves the cell empty.
                if (!value.empty() && index < strings.size()) shown = strings[index];
            } else if (type == "inlineStr") {
                Walk(Child(c, "is"), [&](pugi::xml_node n) {
                    if (n.type() != pugi::node_element) return Visit::kSkip;
                    if (LocalName(n) == "rPh") return Visit::kSkip;
                    if (LocalName(n) == "t") {
                        shown += n.text().get();
                        return Visit::kSkip;
                    }
                    return Visit::kDescend;
                });
            } else if (type == "b") {
                shown = value.empty() ? "" : value == "0" ? "FALSE" : "TRUE";
            } else if (type == "e" || type == "str") {
                // Error texts such as #DIV/0! and string results of formulas are stored as shown.
                shown = value;
            } else if (!value.empty()) {
                const long style = c.attribute("s").as_int(0);
                const NumberFormat format =
                    style >= 0 && static_cast<std::size_t>(style) < formats.size() ? formats[style] : NumberFormat{};
                shown = FormatNumber(value, format, date1904);
            }
            if (!grid.Add(cellRow, cellColumn, std::move(shown))) break;
        }
    }
    *window = grid.Window();
    return true;
}

bool OdsWindow(const std::string& path, SheetWindow* window) {
    Members members;
    if (ReadPackage(path, [](std::string_view n) { return n == "content.xml" || n == "settings.xml"; }, &members) != 0) {
        return false;
    }
    pugi::xml_document content;
    if (!Parse(members, "content.xml", &content)) return false;
    const pugi::xml_node spreadsheet = FindElement(content, "office:spreadsheet", false);
    if (!spreadsheet) return false;

    // Stays empty when settings.xml is absent or names no active table; the first table is then
    // shown.
    std::string activeName;
    pugi::xml_document settings;
    if (Parse(members, "settings.xml", &settings)) {
        Walk(settings, [&](pugi::xml_node n) {
            if (n.type() != pugi::node_element) return Visit::kSkip;
            if (std::string_view(n.name()) == "config:config-item" &&
                std::string_view(n.attribute("config:name").value()) == "ActiveTable") {
                activeName = n.text().get();
                return Visit::kStop;
            }
            return Visit::kDescend;
        });
    }
    pugi::xml_node table;
    for (pugi::xml_node t = spreadsheet.first_child(); t; t = t.next_sibling()) {
        if (std::string_view(t.name()) != "table:table") continue;
        // The first table is held as the default until one with the active name turns up.
        if (!table) table = t;
        if (!activeName.empty() && activeName == t.attribute("table:name").value()) {
            table = t;
            break;
        }
    }
    if (!table) return false;

    Grid grid;
    std::int64_t row = 0;
    bool full = false;
    // Only row groups are entered. A row handles its own cells and returns kSkip, so cells are not
    // visited by the walk.
    Walk(table, [&](pugi::xml_node n) {
        if (full || row >= kMaxRow) return Visit::kStop;
        if (n.type() != pugi::node_element) return Visit::kSkip;
        const std::string_view name = n.name();
        if (name == "table:table-row-group" || name == "table:table-header-rows" || name == "table:table-rows") {
            return Visit::kDescend;
        }
        if (name != "table:table-row") return Visit::kSkip;
        const std::int64_t rows = Repeat(n, "table:number-rows-repeated");
        std::int64_t column = 0;
        for (pugi::xml_node c = n.first_child(); c && column < kMaxColumn; c = c.next_sibling()) {
            const std::string_view cellName = c.name();
            if (cellName != "table:table-cell" && cellName != "table:covered-table-cell") continue;
            const std::int64_t columns = Repeat(c, "table:number-columns-repeated");
            TextSink sink;
            sink.limit = 4096;
            // The cell's paragraphs hold its text as it was displayed, so no number format has to
            // be applied here.
            OdfParagraphs(c, sink);
            std::string text = sink.text;
            while (!text.empty() && text.back() == '\n') text.pop_back();
            if (!text.empty()) {
                // Copies are bounded in both directions, but column and row below advance by the
                // full count. A text repeated 5000 times is stored 1000 times and the next cell
                // still lands 5000 columns on.
                for (std::int64_t k = 0; k < std::min<std::int64_t>(columns, kMaxRepeat); ++k) {
                    for (std::int64_t r = 0; r < std::min<std::int64_t>(rows, kMaxRepeat); ++r) {
                        if (!grid.Add(row + r, column + k, text)) full = true;
                    }
                }
            }
            column += columns;
        }
        // Counts repeated empty rows too: they store nothing but keep the rows after them in
        // place.
        row += rows;
        return Visit::kSkip;
    });
    *window = grid.Window();
    return true;
}

// Walks the text once, byte by byte. The line "a ""b""",c gives the cells a "b" and c: a doubled
// quote inside quotes is one quote, a single one closes. Separators and line feeds inside quotes
// are part of the cell.
SheetWindow DelimitedWindow(std::string_view text, char separator) {
    Grid grid;
    std::int64_t row = 0, column = 0;
    std::string cell;
    bool quoted = false;
    bool wasQuoted = false;
    auto endCell = [&] {
        grid.Add(row, column, std::move(cell));
        // A moved-from string has no certain content, so it is cleared before the next cell.
        cell.clear();
        wasQuoted = false;
        // Counts empty cells as well, so in "a,,b" the b goes to column 2 although nothing is
        // stored for column 1.
        ++column;
    };
    for (std::size_t i = 0; i < text.size() && row < 10000; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else if (cell.size() < 4096) {
                // Past 4096 bytes the rest of a cell is dropped but still scanned, so the closing
                // quote is found. The cut can split a character; CExcel passes the final text
                // through ValidUtf8.
                cell += c;
            }
        } else if (c == '"' && separator == ',' && cell.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == separator) {
            endCell();
        } else if (c == '\n') {
            endCell();
            ++row;
            column = 0;
        } else if (c != '\r' && cell.size() < 4096) {
            cell += c;
        }
    }
    // The last line may have no line feed to end its cell.
    if (!cell.empty()) endCell();
    return grid.Window();
}

// Cells are separated by tabs and each row ends in a line feed; an empty window gives "".
std::string WindowText(const SheetWindow& window) {
    std::string text;
    for (const auto& line : window.rows) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            if (c != 0) text += '\t';
            text += line[c];
        }
        text += '\n';
    }
    return text;
}

bool PptxText(const std::string& path, int maxSlides, std::string* text) {
    const std::string presentation = MainPart(path, "ppt/presentation.xml");
    if (presentation.empty()) return false;
    Members members;
    const std::string presentationRels = RelsOf(presentation);
    ReadPackage(path, [&](std::string_view n) { return n == presentation || n == presentationRels; }, &members);
    pugi::xml_document document;
    if (!Parse(members, presentation, &document)) return false;
    const Relationships rels = ReadRelationships(members, presentation);
    std::vector<std::string> slides;
    if (const pugi::xml_node list = FindElement(document, "sldIdLst", true)) {
        // The list gives the order of the show, which need not be the order or numbering of the
        // slide parts.
        for (pugi::xml_node s = list.first_child(); s && static_cast<int>(slides.size()) < maxSlides; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || LocalName(s) != "sldId") continue;
            for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                // A sldId has a plain "id" beside the prefixed one; only the prefixed one names a
                // relationship.
                if (LocalName(a) != "id" || std::string_view(a.name()).find(':') == std::string_view::npos) continue;
                const auto it = rels.byId.find(a.value());
                if (it != rels.byId.end()) slides.push_back(it->second);
            }
        }
    }
    // Members arrive in package order, so the loop below goes by slides to restore the order of
    // the show.
    ReadPackage(path, [&](std::string_view n) { return std::find(slides.begin(), slides.end(), n) != slides.end(); },
                &members);
    std::string out;
    for (const std::string& slide : slides) {
        pugi::xml_document data;
        // A missing or unreadable slide is passed over and the rest are still shown.
        if (!Parse(members, slide, &data)) continue;
        const pugi::xml_node tree = FindElement(data, "spTree", true);
        for (pugi::xml_node shape = tree.first_child(); shape; shape = shape.next_sibling()) {
            // Only text shapes directly in the tree are read; groups, pictures and tables are
            // other elements.
            if (shape.type() != pugi::node_element || LocalName(shape) != "sp") continue;
            const pugi::xml_node body = Child(shape, "txBody");
            if (!body) continue;
            std::string frame = DrawingParagraphs(body);
            // Takes off the last paragraph's line feed because one is added per frame, so each
            // frame ends in a single one.
            if (!frame.empty() && frame.back() == '\n') frame.pop_back();
            out += frame;
            out += '\n';
        }
        if (out.size() > kMaxMemberBytes) break;
    }
    *text = std::move(out);
    return true;
}

bool OdpText(const std::string& path, int maxSlides, std::string* text) {
    Members members;
    if (ReadPackage(path, [](std::string_view n) { return n == "content.xml"; }, &members) != 0) return false;
    pugi::xml_document content;
    if (!Parse(members, "content.xml", &content)) return false;
    const pugi::xml_node presentation = FindElement(content, "office:presentation", false);
    if (!presentation) return false;
    // These shapes hold their paragraphs directly, while a draw:frame keeps them in a
    // draw:text-box.
    static const std::string_view kShapes[] = {"draw:custom-shape", "draw:rect",     "draw:ellipse",
                                               "draw:circle",       "draw:polygon",  "draw:polyline",
                                               "draw:path",         "draw:caption",  "draw:regular-polygon"};
    std::string out;
    int slides = 0;
    for (pugi::xml_node page = presentation.first_child(); page && slides < maxSlides; page = page.next_sibling()) {
        if (std::string_view(page.name()) != "draw:page") continue;
        // Counts pages with or without text, so maxSlides limits the pages looked at.
        ++slides;
        for (pugi::xml_node shape = page.first_child(); shape; shape = shape.next_sibling()) {
            const std::string_view name = shape.name();
            pugi::xml_node body;
            if (name == "draw:frame") {
                // A frame around a picture or table has no text box; the null node is skipped
                // below.
                body = shape.child("draw:text-box");
            } else if (std::find(std::begin(kShapes), std::end(kShapes), name) != std::end(kShapes)) {
                body = shape;
            }
            if (!body) continue;
            TextSink sink;
            sink.limit = kMaxMemberBytes;
            // The frame's paragraphs; its geometry and drawings are skipped.
            OdfParagraphs(body, sink);
            std::string frame = sink.text;
            if (!frame.empty() && frame.back() == '\n') frame.pop_back();
            out += frame;
            out += '\n';
        }
        if (out.size() > kMaxMemberBytes) break;
    }
    *text = std::move(out);
    return true;
}

}  // namespace sl::preview
