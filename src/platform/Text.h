#pragma once
// Text helpers. UTF-8 stands for the ANSI code page of stored names; short
// FAT names with bytes above 0x7F are read as code page 437.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string AsciiLowerCopy(std::string_view text);
// Byte-wise comparison with ASCII letters folded: <0, 0, >0.
int AsciiCaseCompare(std::string_view a, std::string_view b);
bool AsciiCaseEqual(std::string_view a, std::string_view b);

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);
// Code page 437 bytes to UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);
// UTF-16LE code units (from a disk) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, std::size_t count);
// UTF-16LE bytes as stored on disk (count units, 2 bytes each).
std::string Utf16LeBytesToUtf8(const unsigned char* bytes, std::size_t unitCount);
// UTF-8 to UTF-16 code units; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// The longest prefix of text of at most maxBytes bytes that ends on a
// character boundary.
std::string CutUtf8(std::string_view text, std::size_t maxBytes);

// A name read from a disk made safe to be one component of a path: "/" and
// NUL removed, C0 and C1 controls and DEL replaced by "_"; "", "." and ".."
// become "_".
std::string SanitizeName(std::string_view name);

// Text from a disk made safe to print on a terminal: each C0 or C1 control
// and DEL shown as \xHH (\u00HH for C1), everything else kept.
std::string TerminalText(std::string_view text);

}  // namespace sl
