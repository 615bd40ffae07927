// FAT directory entry plausibility and the directory-sector test, on a
// sector laid out as mkfs.fat and mtools write one, and on damaged copies.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "signature/FatDirectorySectors.h"
#include "signature/SignatureTestSupport.h"
#include "support/TestSupport.h"

namespace sl::test {
namespace {

using Bytes = std::vector<unsigned char>;

// 2021-06-15 10:20:30.
constexpr std::uint16_t kDate = ((2021 - 1980) << 9) | (6 << 5) | 15;
// FAT stores seconds in steps of two, so 15 stands for 30 seconds.
constexpr std::uint16_t kTime = (10 << 11) | (20 << 5) | 15;

// Fills a 32-byte directory entry. The name must be 11 bytes, eight plus three padded with spaces
// and without a dot, because 11 are copied whatever the view's length. Bytes 12, 13, 20 and 21
// keep their old content, so the cluster is limited to its low 16 bits.
void ShortEntry(Bytes& b, std::size_t at, std::string_view name11, std::uint8_t attribute, std::uint16_t cluster,
                std::uint32_t size) {
    std::memcpy(b.data() + at, name11.data(), 11);
    b[at + 11] = attribute;
    PutLe(b, at + 14, kTime, 2);
    PutLe(b, at + 16, kDate, 2);
    PutLe(b, at + 18, kDate, 2);
    PutLe(b, at + 22, kTime, 2);
    PutLe(b, at + 24, kDate, 2);
    PutLe(b, at + 26, cluster, 2);
    PutLe(b, at + 28, size, 4);
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. For "REPO" it runs 0x52,
// 0x6E, 0x87, 0x12: the last step is 0x80 + 0x43 + 0x4F = 0x112, cut to eight bits. The name must
// be given as its 11 padded characters, since the padding counts too.
std::uint8_t Checksum(std::string_view name11) {
    std::uint8_t sum = 0;
    for (char c : name11) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<unsigned char>(c));
    return sum;
}

// Writes one long-name entry of 13 UTF-16 units. A shorter part is ended by one zero unit and
// filled up with 0xFFFF: "Report.txt" takes units 0 to 9, the zero is unit 10, and units 11 and 12
// are filler. A part of 13 characters gets no terminator.
void LongEntry(Bytes& b, std::size_t at, std::uint8_t sequence, std::string_view part, std::uint8_t checksum) {
    b[at] = sequence;
    b[at + 11] = 0x0F;
    b[at + 13] = checksum;
    // The units lie in three groups around the fields that share their place with a short entry:
    // attribute, type and checksum at 11 to 13, and the cluster at 26, which stays zero.
    const std::size_t slots[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
        const std::uint16_t c = i < part.size() ? static_cast<unsigned char>(part[i]) : (i == part.size() ? 0 : 0xFFFF);
        PutLe(b, at + slots[i], c, 2);
    }
}

// A folder's first sector: ".", "..", a long-named file, a short file, a
// deleted file, a subfolder, then the end.
Bytes FolderSector() {
    // The zero fill supplies the end: entries occupy bytes 0 to 223, and the zero first byte at
    // 224 marks the end of the directory.
    Bytes b(kSector, 0);
    ShortEntry(b, 0, ".          ", 0x10, 5, 0);
    // Cluster 0 in ".." means that the parent is the root directory.
    ShortEntry(b, 32, "..         ", 0x10, 0, 0);
    // 0x41 is entry number 1 plus the flag 0x40 for the last part of the name. The checksum ties
    // it to the short entry that must follow directly.
    LongEntry(b, 64, 0x41, "Report.txt", Checksum("REPORT  TXT"));
    ShortEntry(b, 96, "REPORT  TXT", 0x20, 6, 1234);
    ShortEntry(b, 128, "NOTES   TXT", 0x20, 7, 10);
    ShortEntry(b, 160, "\xE5OLD    BIN", 0x20, 8, 99);
    ShortEntry(b, 192, "SUB        ", 0x10, 9, 0);
    return b;
}

// The same entries without the "." and ".." pair (a later sector of a folder).
Bytes LaterSector() {
    Bytes b = FolderSector();
    // Source and target overlap, hence memmove. Everything moves down by 64: the long name is now
    // at 0, its file at 32, NOTES at 64, the deleted file at 96, SUB at 128 and the end at 160.
    // The damage cases below rely on these offsets.
    std::memmove(b.data(), b.data() + 64, kSector - 64);
    std::memset(b.data() + kSector - 64, 0, 64);
    return b;
}

TEST(FatDirectorySectors, FolderStart) {
    const Bytes folder = FolderSector();
    EXPECT_TRUE(IsFolderStartSector(folder.data(), folder.size()));
    // 40 bytes cannot hold the two 32-byte entries that the test needs to see.
    EXPECT_FALSE(IsFolderStartSector(folder.data(), 40));
    const Bytes later = LaterSector();
    EXPECT_FALSE(IsFolderStartSector(later.data(), later.size()));
    Bytes sized = folder;
    // Gives the ".." entry a size of 1. Folder entries carry size 0, so the pair no longer counts
    // as the start of a folder.
    PutLe(sized, 32 + 28, 1, 4);
    EXPECT_FALSE(IsFolderStartSector(sized.data(), sized.size()));
    // The pair counts as plausible entries.
    EXPECT_TRUE(IsPlausibleDirEntry(ByteView(folder.data(), 32), ByteView(folder.data() + 32, 32)));
}

TEST(FatDirectorySectors, DirectorySectorAndItsDamage) {
    EXPECT_TRUE(IsDirectorySector(LaterSector().data(), kSector));

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool expected;
    };
    // Each change touches one rule. Attribute 0x60 keeps the archive bit 0x20, so only the extra
    // 0x40 can cause the refusal. The volume label at 160 replaces the end entry, and the zeros at
    // 192 become the new end. A deleted short entry has lost its first character, so the long
    // name's checksum is not held against it.
    const Case cases[] = {
        {"zero sector", [](Bytes& b) { std::memset(b.data(), 0, b.size()); }, false},
        {"bytes after the end entry", [](Bytes& b) { b[kSector - 1] = 1; }, false},
        {"volume label", [](Bytes& b) { ShortEntry(b, 160, "DATA       ", 0x08, 0, 0); }, true},
        {"volume label with a cluster", [](Bytes& b) { ShortEntry(b, 160, "DATA       ", 0x08, 3, 0); }, false},
        {"file without the archive bit", [](Bytes& b) { b[64 + 11] = 0x00; }, false},
        {"lower-case short name", [](Bytes& b) { b[64] = 'n'; }, false},
        {"forbidden character", [](Bytes& b) { b[64 + 2] = '?'; }, false},
        {"space inside the name", [](Bytes& b) { std::memcpy(b.data() + 64, "NO TES  TXT", 11); }, false},
        {"write date before 1990", [](Bytes& b) { PutLe(b, 64 + 24, (5 << 9) | (1 << 5) | 1, 2); }, false},
        {"month 13", [](Bytes& b) { PutLe(b, 64 + 16, (41 << 9) | (13 << 5) | 1, 2); }, false},
        // The creation time's fine field (10 ms units, 0-199) never decides.
        {"creation fine field 199", [](Bytes& b) { b[64 + 13] = 199; }, true},
        {"creation fine field 255", [](Bytes& b) { b[64 + 13] = 255; }, true},
        {"empty file with a cluster", [](Bytes& b) { PutLe(b, 64 + 28, 0, 4); }, false},
        {"folder with a size", [](Bytes& b) { PutLe(b, 128 + 28, 5, 4); }, false},
        {"reserved attribute bits", [](Bytes& b) { b[64 + 11] = 0x60; }, false},
        {"long name with a wrong checksum", [](Bytes& b) { b[13] ^= 1; }, false},
        {"long name before a deleted entry", [](Bytes& b) { b[32] = 0xE5; }, true},
        {"long name sequence too high", [](Bytes& b) { b[0] = 0x53; }, false},
        {"unpaired high byte", [](Bytes& b) { b[64 + 1] = 0xC4; }, false},
        {"paired high bytes", [](Bytes& b) { b[64 + 1] = 0xC4; b[64 + 2] = 0xE3; }, true},
        {"repeating fill", [](Bytes& b) { std::memset(b.data(), 0x41, b.size()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sector for each case, so that one damage does not carry over into the next.
        Bytes b = LaterSector();
        c.damage(b);
        EXPECT_EQ(IsDirectorySector(b.data(), b.size()), c.expected);
    }
}

TEST(FatDirectorySectors, DirectorySectorsAreFileSystemSectors) {
    EXPECT_TRUE(IsFileSystemSector(LaterSector().data(), kSector));
    Bytes random;
    ImageBuilder image;
    image.AddRandom(64, 9);
    for (std::size_t n = 0; n < 64; ++n)
        EXPECT_FALSE(IsDirectorySector(image.bytes().data() + n * kSector, kSector)) << n;
}

TEST(FileSystemSector, RecordsBootSectorsAndIndexes) {
    const auto sector = [](std::initializer_list<std::pair<std::size_t, std::string_view>> parts) {
        // Spaces instead of zeros, so nothing but the given parts can decide. The parts are copied
        // without growing the buffer and must fit in the sector.
        Bytes b(kSector, 0x20);
        for (auto [at, text] : parts) std::memcpy(b.data() + at, text.data(), text.size());
        return b;
    };
    using namespace std::string_view_literals;
    // RSTR counts only together with "NTFS" in UTF-16, and a boot sector needs both the 0xEB jump
    // and a known system name. Texts with zeros inside carry the sv suffix, or they would end at
    // the first zero. The EXFAT literal is split because its E would otherwise be read as another
    // hex digit of the escape.
    const std::pair<Bytes, bool> cases[] = {
        {sector({{0, "FILE0"}}), true},
        {sector({{0, "INDX("}}), true},
        {sector({{0, "RSTR"}, {300, "N\0T\0F\0S\0"sv}}), true},
        {sector({{0, "RSTR"}}), false},
        {sector({{0, "$\0S\0T\0A\0N\0D\0"sv}}), true},
        {sector({{0, "\xEB\x52\x90NTFS    "}}), true},
        {sector({{0, "\xEB\x3C\x90MSDOS5.0"}}), true},
        {sector({{0, "\xEB\x58\x90MSWIN4.1"}}), true},
        {sector({{0, "\xEB\x76\x90" "EXFAT   "}}), true},
        {sector({{0, "\xEB\x3C\x90mkfs.fat"}}), false},
        {sector({{0, "\xE9\x3C\x90MSDOS5.0"}}), false},
        {sector({{0, "file"}}), false},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(IsFileSystemSector(bytes.data(), bytes.size()), expected);
    const Bytes record = sector({{0, "FILE0"}});
    // The tag is complete in the first five bytes, yet a view of 31 bytes, one less than a
    // directory entry, is refused.
    EXPECT_FALSE(IsFileSystemSector(record.data(), 31));
}

}  // namespace
}  // namespace sl::test
