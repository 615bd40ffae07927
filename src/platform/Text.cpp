/*
 * Converts text between UTF-8, UTF-16 and code page 437, compares it without regard to ASCII case,
 * and prepares it for use as a file name or on a terminal. The conversions do not fail on
 * malformed input: what cannot be decoded becomes U+FFFD and the rest is kept. Output in UTF-8 is
 * built by AppendUtf8, input in UTF-8 is checked by DecodeUtf8. SanitizeName and TerminalText find
 * control characters through the same helper, but the first replaces or drops them while the
 * second spells them out.
 */
#include "platform/Text.h"

#include <fmt/format.h>

#include <array>

namespace sl {

namespace {

// Code page 437, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

std::string AsciiLowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Compares bytes as unsigned, so that those from 0x80 up sort after ASCII even where char is
// signed. When one text is the beginning of the other, the shorter comes first.
int AsciiCaseCompare(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool AsciiCaseEqual(std::string_view a, std::string_view b) {
    // The size test settles texts of different length without looking at their bytes.
    return a.size() == b.size() && AsciiCaseCompare(a, b) == 0;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them here spares callers
    // such as Utf16ToUtf8 a check of their own.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // The lead byte carries the top four bits, each following byte six more: U+20AC becomes E2
        // 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // The table starts at byte 0x80, hence the offset: 0x80 takes entry 0, U+00C7, and
            // comes out as C3 87. Bytes below 0x80 are copied as they are, control characters
            // included.
            AppendUtf8(out, kCp437High[b - 0x80]);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* units, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t u = units[i];
        // A high surrogate counts only with a low one right after it. An unpaired unit falls to
        // the else branch, where AppendUtf8 turns it into U+FFFD, and the unit after it is still
        // read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t low = units[i + 1];
            // Each half gives ten bits above 0x10000: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200
            // = U+1F600.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Reads 2 * unitCount bytes, which the caller must have. Building each unit from single bytes
// makes the result independent of the host's byte order and of the pointer's alignment: 3D D8
// gives 0xD83D.
std::string Utf16LeBytesToUtf8(const unsigned char* bytes, std::size_t unitCount) {
    std::u16string units(unitCount, u'\0');
    for (std::size_t i = 0; i < unitCount; ++i) {
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return Utf16ToUtf8(units.data(), units.size());
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length (0 when invalid).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t* cp) {
    // Needs i < text.size(). *cp is written only on success.
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t value = 0;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        value = b0 & 0x07;
    } else {
        // A continuation byte in lead position, or a byte from 0xF8 up.
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // Smallest value allowed for each length, indexed by it. This refuses overlong forms: C0 80
    // decodes to 0, below the 0x80 that two bytes must reach.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMin[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = DecodeUtf8(text, i, &cp);
        // Skip just one byte after a failure, so a valid sequence right behind it is still found.
        // A cut-off E2 82 therefore yields two U+FFFD.
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        if (cp >= 0x10000) {
            // The reverse of the pairing in Utf16ToUtf8: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// The result may be shorter than maxBytes: "aé" is 61 C3 A9, and a limit of 2 would split the é,
// so only "a" is returned.
std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = maxBytes;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

namespace {

// The length of a control character at i: C0, DEL, or C1 in its UTF-8 form
// (0xC2 0x80-0x9F); 0 for anything else.
std::size_t ControlAt(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    // A 0xC2 at the very end has no second byte to judge and counts as ordinary.
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

}  // namespace

// Makes one path component of name. Slashes and NULs are dropped, and each other control character
// becomes a single '_', even when it takes two bytes. "a/../b" turns into "a..b".
std::string SanitizeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t control = ControlAt(name, i); control != 0) {
            // A control byte in a name could drive a terminal or break a listing.
            if (name[i] != '\0') out.push_back('_');
            i += control;
            continue;
        }
        if (name[i] != '/') out.push_back(name[i]);
        ++i;
    }
    // Checked after the loop, because dropping characters can produce these names: "./." becomes
    // "..".
    if (out.empty() || out == "." || out == "..") return "_";
    return out;
}

// Control characters are written as visible escapes, line breaks and tabs among them; other bytes
// pass unchanged, valid UTF-8 or not.
std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t control = ControlAt(text, i); control != 0) {
            const unsigned code = control == 1 ? static_cast<unsigned char>(text[i])
                                               : static_cast<unsigned char>(text[i + 1]);
            out += control == 1 ? fmt::format("\\x{:02X}", code) : fmt::format("\\u{:04X}", code);
            i += control;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace sl
