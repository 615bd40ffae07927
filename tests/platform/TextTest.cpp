/*
 * Checks the text helpers and the errno mapping against literal byte strings, so a wrong
 * conversion shows up as a byte difference. The conversion tests go from code page 437 and UTF-16
 * to UTF-8 and back to UTF-16, while the later ones cover cutting, case folding and the two ways
 * of treating control characters. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace sl {
namespace {

TEST(Text, Cp437HighBytesBecomeUtf8) {
    EXPECT_EQ(Cp437ToUtf8("ABC"), "ABC");
    // The literal is split because a hex escape takes every hex digit after it: unsplit, b and e
    // would join \x81.
    EXPECT_EQ(Cp437ToUtf8("\x81" "ber"), "\xC3\xBC" "ber");          // u-umlaut
    EXPECT_EQ(Cp437ToUtf8("\xE1"), "\xC3\x9F");                   // sharp s
    EXPECT_EQ(Cp437ToUtf8("\xFF"), "\xC2\xA0");                   // no-break space
}

TEST(Text, Utf16ToUtf8HandlesPairsAndLoneSurrogates) {
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b'};
    // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
    EXPECT_EQ(Utf16ToUtf8(pair, 4), "a\xF0\x9F\x98\x80" "b");
    const char16_t lone[] = {0xD800, u'x'};
    // A surrogate without its partner becomes U+FFFD, and the x after it is kept.
    EXPECT_EQ(Utf16ToUtf8(lone, 2), "\xEF\xBF\xBD" "x");
    const unsigned char le[] = {'h', 0, 0xE9, 0};
    EXPECT_EQ(Utf16LeBytesToUtf8(le, 2), "h\xC3\xA9");
    EXPECT_EQ(Utf8ToUtf16("h\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'h', 0xE9, 0xD83D, 0xDE00}));
}

TEST(Text, CutUtf8StopsAtACharacterBoundary) {
    const std::string text = "ab\xC3\xA9";  // 4 bytes, the last character two bytes long
    EXPECT_EQ(CutUtf8(text, 4), text);
    // A cut at 3 would fall between C3 and A9, so the whole character goes.
    EXPECT_EQ(CutUtf8(text, 3), "ab");
    EXPECT_EQ(CutUtf8(text, 2), "ab");
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
    EXPECT_EQ(AsciiCaseCompare("ABC", "abc"), 0);
    EXPECT_LT(AsciiCaseCompare("abc", "ABD"), 0);
    EXPECT_LT(AsciiCaseCompare("ab", "abc"), 0);
    EXPECT_FALSE(AsciiCaseEqual("\xC3\x89", "\xC3\xA9"));  // E-acute vs e-acute: not ASCII
    EXPECT_EQ(AsciiLowerCopy("IMG_01.JPG"), "img_01.jpg");
}

TEST(Text, SanitizeNameKeepsNamesOutOfOtherFolders) {
    struct Case {
        std::string in, out;
    };
    // Slashes and NUL are dropped, and what is then empty, "." or ".." becomes "_". Each control
    // becomes one "_", the two-byte C2 9B included.
    const Case cases[] = {{"photo.jpg", "photo.jpg"}, {"../../etc/passwd", "....etcpasswd"}, {"..", "_"},
                          {".", "_"},                 {"", "_"},                           {"a/b", "ab"},
                          {std::string("a\0b", 3), "ab"}, {"/", "_"},
                          // Controls (C0, DEL, C1 as UTF-8) never reach the file system.
                          {"\x1b[31mRED\nf\r\x07.txt", "_[31mRED_f__.txt"}, {"a\x7f\xc2\x9b.txt", "a__.txt"},
                          {"caf\xc3\xa9 \xc2\xa0.txt", "caf\xc3\xa9 \xc2\xa0.txt"}};
    for (const auto& c : cases) EXPECT_EQ(SanitizeName(c.in), c.out) << c.in;
}

TEST(Text, TerminalTextShowsControlsAsEscapes) {
    EXPECT_EQ(TerminalText("\x1b[31mRED\nf\r\x07.txt"), "\\x1B[31mRED\\x0Af\\x0D\\x07.txt");
    EXPECT_EQ(TerminalText("a\x7f\xc2\x9b"), "a\\x7F\\u009B");
    EXPECT_EQ(TerminalText("Holiday beach \xc3\xa9.jpg"), "Holiday beach \xc3\xa9.jpg");
}

TEST(Errors, ErrnoMapsToTheProjectNumbers) {
    EXPECT_EQ(ErrorFromErrno(ENOENT), kErrorFileNotFound);
    EXPECT_EQ(ErrorFromErrno(EACCES), kErrorAccessDenied);
    EXPECT_EQ(ErrorFromErrno(ENOSPC), kErrorDiskFull);
    EXPECT_EQ(ErrorFromErrno(EEXIST), kErrorFileExists);
    EXPECT_STRNE(ErrorText(kErrorAccessDenied), ErrorText(12345));
}

}  // namespace
}  // namespace sl
