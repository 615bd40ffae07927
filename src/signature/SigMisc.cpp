// Programs (PE images), Ghost images, SQLite databases, Outlook Express and
// Outlook stores, TrueType fonts.

#include <algorithm>

#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

// Recognises programs, disk images, databases, mail stores and fonts from their first bytes, and
// finds a font's length from its table directory. RecognisePe follows an offset in the header to a
// second signature and takes the program kind from the flags behind it. TtfEnd relies on b
// starting with a font header, as RecogniseTtf checks, and reads again from startSector when the
// directory is longer than b.
constexpr std::size_t kPeOffsetField = 60;
// 488 + 22 + 2 = 512, so the characteristics field still lies inside the 512 bytes RecognisePe
// asks for.
constexpr std::uint32_t kPeMaxOffset = 488;
constexpr std::size_t kCharacteristicsAfterPe = 22;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kSystemFile = 0x1000;
constexpr std::uint16_t kLibrary = 0x2000;

constexpr std::string_view kTrueTypeVersion = "\x00\x01\x00\x00"sv;
constexpr std::size_t kTtfTableRecordsOffset = 12;
constexpr std::size_t kTtfTableRecordBytes = 16;

// The largest end of a table the font's directory names, over the records
// that lie inside what was read.
std::uint64_t TtfTablesEnd(ByteView directory, std::size_t tables) {
    // Tables may lie in any order, so the largest end counts. The sum is made in 64 bits because a
    // 32-bit offset plus length could wrap. Without a complete record the result is 0.
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t record = kTtfTableRecordsOffset + i * kTtfTableRecordBytes;
        if (!directory.Has(record, kTtfTableRecordBytes)) break;
        end = std::max(end, std::uint64_t{directory.U32Be(record + 8)} + directory.U32Be(record + 12));
    }
    return end;
}

}  // namespace

FileType RecognisePe(SignatureContext&, ByteView b) {
    if (b.size() < 512 || !b.Matches(0, "MZ")) return kNotRecognised;
    const std::uint32_t pe = b.U32(kPeOffsetField);
    if (pe > kPeMaxOffset || !b.Matches(pe, "PE\x00\x00"sv)) return kNotRecognised;
    const std::uint16_t characteristics = b.U16(pe + kCharacteristicsAfterPe);
    if (!(characteristics & kExecutableImage)) return kNotRecognised;
    // The order matters: an image with both the system and the library bit is a Sys, not a Dll.
    if (characteristics & kSystemFile) return FileType::Sys;
    if (characteristics & kLibrary) return FileType::Dll;
    return FileType::Exe;
}

FileType RecogniseGhost(SignatureContext&, ByteView b) {
    return b.Matches(0, "\xFE\xEF\x00\x00"sv) ? FileType::Ghost : kNotRecognised;
}

FileType RecogniseSqlite(SignatureContext&, ByteView b) {
    return b.Matches(0, "SQLite format 3\x00"sv) ? FileType::Sqlite : kNotRecognised;
}

FileType RecogniseDbx(SignatureContext&, ByteView b) {
    return b.size() > 15 && b.Matches(0, "\xCF\xAD\x12\xFE"sv) ? FileType::Dbx : kNotRecognised;
}

FileType RecognisePst(SignatureContext&, ByteView b) {
    return b.size() > 15 && b.Matches(0, "!BDN") && b.Matches(8, "SM") ? FileType::Pst : kNotRecognised;
}

FileType RecogniseTtf(SignatureContext&, ByteView b) {
    if (b.size() <= 15 || !b.Matches(0, kTrueTypeVersion)) return kNotRecognised;
    const std::size_t tables = b.U16Be(4);
    if (tables == 0 || b.U16(6) == 0 || b.U16(8) == 0 || b.U16(10) == 0) return kNotRecognised;
    // The four version bytes compared below must lie inside b. With 10 tables the directory ends
    // at 12 + 160 = 172, so b needs 176 bytes.
    if (16 * tables + 16 > b.size()) return kNotRecognised;
    // The first table (head, in fonts laid out the usual way) follows the
    // directory and starts with its own version 1.0.
    return b.Matches(16 * tables + 12, kTrueTypeVersion) ? FileType::Ttf : kNotRecognised;
}

std::uint64_t TtfEnd(SignatureContext& context, ByteView b) {
    const std::size_t tables = b.U16Be(4);
    if (kTtfTableRecordsOffset + tables * kTtfTableRecordBytes <= b.size()) return TtfTablesEnd(b, tables);
    const std::uint32_t s = context.sectorSize;
    // A zero sector size would divide by zero below, and one above the piece size would give a
    // count of 0 sectors.
    if (s == 0 || s > kIoPieceBytes) return TtfTablesEnd(b, tables);
    auto probe = Probe(context, kIoPieceBytes);
    if (!ReadDiskSectors(context, context.startSector, static_cast<std::uint32_t>(kIoPieceBytes / s), probe))
        return TtfTablesEnd(b, tables);
    return TtfTablesEnd(ByteView(probe.data(), probe.size()), tables);
}

}  // namespace sl::signature
