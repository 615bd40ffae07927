#pragma once
// Readers of the zipped XML office formats (OOXML and OpenDocument), the
// delimited text of the list formats, and the sheet window they share. Used
// by the converters; every reader is bounded (bytes read from a package,
// bytes of a member, cells kept) so a hostile file costs little.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sl::preview {

// Bytes kept of one package member: a bigger member is cut, and its XML is
// read as far as it goes (the preview needs only its start).
inline constexpr std::size_t kMaxMemberBytes = 8u << 20;
// Bytes unpacked from one package in all.
inline constexpr std::size_t kMaxPackageBytes = 32u << 20;
// Entries of a package looked at.
inline constexpr int kMaxPackageEntries = 20000;

// The members of a zip package whose names the filter accepts, read in one
// pass. 0, or 87 when the file is not a readable zip.
using Members = std::map<std::string, std::string>;
int ReadPackage(const std::string& path, const std::function<bool(std::string_view)>& wanted, Members* members);

// Text of a word-processing document, at most maxCharacters code points.
bool DocxText(const std::string& path, std::size_t maxCharacters, std::string* text);
bool OdtText(const std::string& path, std::size_t maxCharacters, std::string* text);

// The top-left rows x columns of the used cells of a sheet: the cells of
// the used range (from its first used row and column) row by row.
struct SheetWindow {
    std::vector<std::vector<std::string>> rows;  // rows[r][c], r < 10, c < 10
};
bool XlsxWindow(const std::string& path, SheetWindow* window);
bool OdsWindow(const std::string& path, SheetWindow* window);
// Delimited text: CSV with quotes, or one record a line split at tabs.
SheetWindow DelimitedWindow(std::string_view text, char separator);
// The window as text: cells separated by tabs, one row a line.
std::string WindowText(const SheetWindow& window);

// The text frames of the first slides, one line per frame.
bool PptxText(const std::string& path, int maxSlides, std::string* text);
bool OdpText(const std::string& path, int maxSlides, std::string* text);

// The longest prefix of UTF-8 text with at most n code points.
std::string FirstCharacters(std::string_view text, std::size_t n);
// UTF-8 with every invalid byte replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace sl::preview
