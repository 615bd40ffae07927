// Text documents: recognised from a text start, named by their content, and
// ended at the first sector that is not text, in each encoding.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "signature/SignatureTestSupport.h"
#include "signature/ends/TextDocuments.h"

namespace sl::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lines of ordinary writing, enough to fill more than two sectors.
std::string Prose(std::string_view first, int lines) {
    // The first numbered line joins straight onto this text, which lets the JSON case leave a
    // string open and have the prose continue inside it. Twenty lines alone come to 1210 bytes:
    // ten of 60 and ten of 61.
    std::string s(first);
    for (int i = 0; i < lines; ++i)
        s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, twice.\n";
    return s;
}

// Each text is tried twice, with the rest of its last sector zero or noisy, because a size that is
// right only before zeros would prove little. The name must carry the sector number and the
// extension for the content, and the size must be exact to the byte rather than rounded to the
// sector.
TEST(TextDocuments, RecognisedNamedAndEndedAfterTheirLastLine) {
    struct Case {
        const char* what;
        std::string text;
        const char* extension;
    };
    const Case cases[] = {
        {"plain", Prose("", 20), "txt"},
        {"html", Prose("<!DOCTYPE html><html><body>\n", 20) + "</body></html>\n", "html"},
        {"xml", Prose("<?xml version=\"1.0\"?>\n<r>\n", 20) + "</r>\n", "xml"},
        {"xhtml", Prose("<?xml version=\"1.0\"?>\n<html xmlns=\"x\">\n", 20), "html"},
        {"rtf", Prose("{\\rtf1\\ansi\n", 20) + "}\n", "rtf"},
        {"json", Prose("{\n  \"a\": 1,\n \"text\": \"", 20) + "\"}\n", "json"},
        {"mail", Prose("From: a@example.org\nTo: b@example.org\nSubject: hi\n\n", 20), "eml"},
        {"csv", [] {
             // Every row has two commas like the header. The 714 bytes in all run past the first
             // sector, so the end has to be found in the second.
             std::string s = "id,name,value\n";
             for (int i = 0; i < 60; ++i) s += std::to_string(i) + ",item" + std::to_string(i) + ",7\n";
             return s;
         }(),
         "csv"},
        {"UTF-8 and Latin-1 letters", Prose("Grüße aus Köln, \xE9t\xE9 \xE0 Paris.\n", 20), "txt"},
    };
    for (const Case& c : cases) {
        for (bool randomAfter : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (randomAfter ? " then random bytes" : " then zeros"));
            ImageBuilder image;
            image.AddRandom(2, 3);  // not text: the text starts here
            const std::uint64_t start = image.Add(Text(c.text));
            // The rest of the last sector is what follows the file on the disk.
            if (randomAfter) {
                // First byte after the text. For the plain case, 1210 bytes from sector 2 end at
                // 1024 + 1210 = 2234, leaving 326 bytes up to 2560. This gap is below one sector,
                // so a single sector of noise covers it.
                const std::size_t end = start * kSector + c.text.size();
                ImageBuilder noise;
                noise.AddRandom(1, 9);
                for (std::size_t i = end; i < image.bytes().size(); ++i)
                    image.bytes()[i] = noise.bytes()[i - end] | 0x80;  // high bytes: no line break by chance
            }
            // More noise after the padded sector, so the text cannot end merely because the image
            // does.
            image.AddRandom(4, 5);
            MemoryDisk disk(image.bytes());
            DetectedFile found;
            ASSERT_EQ(disk.Detect(start, &found), 0);
            EXPECT_EQ(found.name, std::to_string(start) + "." + c.extension);
            EXPECT_EQ(found.size, c.text.size());
        }
    }
}

TEST(TextDocuments, Utf16WithAByteOrderMark) {
    const std::string ascii = Prose("", 12);
    // The byte order mark FF FE announces little-endian UTF-16, so below each ASCII character is
    // written as its own byte followed by a zero.
    Bytes le = {0xFF, 0xFE};
    for (char ch : ascii) {
        le.push_back(static_cast<unsigned char>(ch));
        le.push_back(0);
    }
    ImageBuilder image;
    image.AddRandom(1, 3);
    const std::uint64_t start = image.Add(le);
    image.AddZeros(3);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    ASSERT_EQ(disk.Detect(start, &found), 0);
    EXPECT_EQ(found.code, FileType::Txt);
    // The mark belongs to the file: 722 characters give 2 + 1444 = 1446 bytes, and the 90 zeros
    // that pad the third sector must not be counted.
    EXPECT_EQ(found.size, le.size());
}

// One sector per case, each close to text in some way but lacking what a text start needs. A
// detector made more lenient shows up here first.
TEST(TextDocuments, NotTakenForText) {
    struct Case {
        const char* what;
        Bytes sector;
    };
    const Case cases[] = {
        {"spaces", Bytes(kSector, ' ')},
        {"erased space", Bytes(kSector, 0xFF)},
        {"a rule of dashes", Text(std::string(kSector, '-'))},
        {"a few letters then zeros", [] {
             Bytes b = Text("short\n");
             b.resize(kSector, 0);
             return b;
         }()},
        {"text with a control byte", [] {
             // Ten lines make 600 bytes, cut to exactly one sector. The single control byte at 300
             // is then the only thing that sets this sector apart from ordinary prose.
             Bytes b = Text(Prose("", 10).substr(0, kSector));
             b[300] = 0x01;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder image;
        image.AddRandom(1, 3);
        const std::uint64_t start = image.Add(c.sector);
        image.AddZeros(2);
        MemoryDisk disk(image.bytes());
        DetectedFile found;
        // Detect answers 0 when a file starts in the sector; 87 is the answer expected here, where
        // none does.
        EXPECT_EQ(disk.Detect(start, &found), 87);
    }
}

// A sector of text right after another text sector continues that file.
TEST(TextDocuments, TextAfterTextIsNoNewStart) {
    ImageBuilder image;
    image.AddRandom(1, 3);
    const std::string text = Prose("", 40);
    const std::uint64_t start = image.Add(Text(text));
    image.AddZeros(2);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    // Forty lines fill 2430 bytes, so the sector after the start holds nothing but text. It is
    // refused only because of the text before it, which is also why the other tests put random
    // sectors ahead of their content.
    EXPECT_EQ(disk.Detect(start + 1, &found), 87);
    ASSERT_EQ(disk.Detect(start, &found), 0);
    EXPECT_EQ(found.size, text.size());
}

}  // namespace
}  // namespace sl::test
