// Office documents: compound files (Word, Excel, PowerPoint, others), Office
// Open XML packages, PDF, Flash sources. The zip end record rule lives here
// too, as OOXML packages are zips.

#include <algorithm>
#include <unordered_set>

#include "signature/SignatureInternal.h"

namespace sl::signature {
namespace {

using namespace std::string_view_literals;

// Tells Office documents, PDF and Flash sources apart and finds where they end. For a compound
// file, RecogniseOle2 looks at the sector after the header and then at the directory, while
// Ole2End computes the size from the file allocation table and searches for a Word class name only
// if that fails. For an OOXML package, RecogniseOoxml slides a window over the first sectors and
// lets OoxmlKindInWindow judge the part names. The zip, OOXML and PDF ends come from marker
// searches run by ChunkedRead. Sector numbers inside a compound file are turned into disk sectors
// relative to currentSector.
constexpr FileType kWord = FileType::Doc;
constexpr FileType kCompoundFile = FileType::Ole;
constexpr FileType kExcel = FileType::Xls;
constexpr FileType kPowerPoint = FileType::Ppt;

constexpr std::string_view kOle2Magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;
// The beginning-of-file record of a BIFF8 workbook stream.
constexpr std::string_view kWorkbookBof = "\x09\x08\x10\x00\x00\x06"sv;
constexpr std::uint16_t kWordFibIdent = 0xA5EC;

// Class ids as stored (the first three fields little-endian).
constexpr std::string_view kWordClsid = "\x06\x09\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;
constexpr std::string_view kExcelClsid = "\x20\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;
constexpr std::string_view kExcel5Clsid = "\x10\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;
constexpr std::string_view kPowerPointClsid = "\x10\x8D\x81\x64\x9B\x4F\xCF\x11\x86\xEA\x00\xAA\x00\xB9\x29\xE8"sv;

// Compound file header fields.
constexpr std::size_t kSectorShiftOffset = 30;
constexpr std::size_t kFatSectorCountOffset = 44;
constexpr std::size_t kFirstDirectorySectorOffset = 0x30;
constexpr std::size_t kMiniFatSectorCountOffset = 64;
constexpr std::size_t kFirstDifatSectorOffset = 68;
constexpr std::size_t kDifatSectorCountOffset = 72;
constexpr std::size_t kHeaderDifatOffset = 76;
// The list fills the rest of the 512-byte header: 76 + 109 * 4 = 512.
constexpr std::uint32_t kHeaderDifatEntries = 109;
constexpr std::uint32_t kFatEntriesPerSector = 128;
// One less than a FAT sector holds, because the last of the 128 slots links to the next DIFAT
// sector.
constexpr std::uint32_t kDifatEntriesPerSector = 127;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFC;  // this and above: no further sector
constexpr std::size_t kRootClsidOffset = 0x50;
constexpr std::size_t kDirectoryEntryBytes = 128;
constexpr std::uint64_t kOle2MaxSize = 0x7FFFFFF;

constexpr std::string_view kWordPropertyMarker = "\x01\x00\xFE\xFF\x03\x0A"sv;
constexpr std::string_view kWordClassName = "Microsoft Office Word \xCE\xC4\xB5\xB5"sv;

constexpr std::string_view kLocalHeader = "PK\x03\x04"sv;
constexpr std::string_view kCentralHeader = "PK\x01\x02"sv;
constexpr std::string_view kEndOfCentralDirectory = "PK\x05\x06"sv;
constexpr std::size_t kLocalNameOffset = 30;
constexpr std::size_t kCentralNameOffset = 46;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::string_view kContentTypes = "[Content_Types].xml"sv;
// Read as five windows of four sectors each.
constexpr std::uint32_t kOoxmlSectors = 20;
constexpr std::uint32_t kOoxmlWindowSectors = 4;
// The length of a header signature such as kLocalHeader.
constexpr std::size_t kOoxmlCarry = 4;

// Compound-file sector n follows the 512-byte header.
bool CompoundSectorToDisk(const SignatureContext& context, std::uint32_t n, std::uint64_t* sector) {
    // With the header in sector 1000, compound sector 0 is disk sector 1001. The result of
    // CheckedAdd is passed on, so callers must test it before they use the sector.
    return CheckedAdd(context.currentSector, std::uint64_t{n} + 1, sector);
}

// A UTF-16 directory name starting with name, ignoring ASCII case.
bool DirectoryNameIs(ByteView entry, std::string_view name) {
    if (!entry.Has(0, name.size() * 2)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::uint16_t c = entry.U16(2 * i);
        // Units above 0x7F are refused before the case folding, which handles ASCII letters only.
        if (c > 0x7F) return false;
        const auto lower = [](unsigned v) { return v >= 'A' && v <= 'Z' ? v + 32 : v; };
        if (lower(c) != lower(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// The class id of the first entry, the root, is tried first because it names the application
// directly. If it is none of the known ones, the stream names decide, and the first known name in
// directory order wins. A 512-byte sector holds four entries, so streams listed further on are not
// seen and the answer stays the general type.
FileType KindFromDirectory(ByteView directory) {
    const ByteView clsid = directory.Sub(kRootClsidOffset, 16);
    if (clsid.Matches(0, kWordClsid)) return kWord;
    if (clsid.Matches(0, kExcelClsid) || clsid.Matches(0, kExcel5Clsid)) return kExcel;
    if (clsid.Matches(0, kPowerPointClsid)) return kPowerPoint;
    for (std::size_t at = 0; at + kDirectoryEntryBytes <= directory.size(); at += kDirectoryEntryBytes) {
        const ByteView entry = directory.Sub(at, kDirectoryEntryBytes);
        if (DirectoryNameIs(entry, "WordDocument")) return kWord;
        if (DirectoryNameIs(entry, "Workbook")) return kExcel;
        if (DirectoryNameIs(entry, "PowerPoint Document")) return kPowerPoint;
    }
    return kCompoundFile;
}

// The size the compound file's FAT describes: every FAT sector is full but
// the last, whose free entries at the end are sectors the file does not have.
std::optional<std::uint64_t> Ole2SizeFromFat(SignatureContext& context, ByteView b) {
    const std::uint32_t s = context.sectorSize;
    const unsigned shift = b.U16(kSectorShiftOffset);
    if (shift != 9 && shift != 12) return std::nullopt;
    const std::uint32_t f = b.U32(kFatSectorCountOffset);
    const std::uint32_t m = b.U32(kMiniFatSectorCountOffset);
    const std::uint32_t d = b.U32(kDifatSectorCountOffset);
    // With shift 9 this is 0x1FFFFFF + 1 = 33554432 FAT sectors, and the DIFAT limit below is
    // 33554432 / 127 + 1 = 264209. Larger counts cannot come from a real header.
    const std::uint32_t limit = (0xFFFFFFFAu >> (shift - 2)) + 1;
    const std::uint32_t difatLimit = limit / ((1u << (shift - 2)) - 1) + 1;
    if (f > limit || m > limit || d > difatLimit) return std::nullopt;
    // Together with this check, a file that has DIFAT sectors has f of at least 109, so the
    // unsigned subtraction of kHeaderDifatEntries further down cannot wrap.
    if (d != 0 && f <= 108) return std::nullopt;
    // With f at 0, f - 1 would wrap when the last entry is looked up.
    if (f == 0 || s == 0) return std::nullopt;

    std::uint32_t lastFatSector = 0;
    if (d == 0) {
        if (f > kHeaderDifatEntries) return std::nullopt;
        // The FAT sectors are listed in order, so the last is entry f - 1. For f = 3 it is read at
        // offset 76 + 8 = 84.
        lastFatSector = b.U32(kHeaderDifatOffset + 4 * (f - 1));
    } else {
        // Follow the DIFAT chain to its d-th sector; a loop or an early end
        // leaves the last FAT sector unknown.
        auto sector = Probe(context, s);
        std::uint32_t next = b.U32(kFirstDifatSectorOffset);
        std::unordered_set<std::uint32_t> visited;
        for (std::uint32_t i = 1;; ++i) {
            if (next >= kEndOfChain || !visited.insert(next).second) return std::nullopt;
            std::uint64_t disk = 0;
            if (!CompoundSectorToDisk(context, next, &disk) || !ReadDiskSectors(context, disk, 1, sector))
                return std::nullopt;
            const ByteView difat(sector.data(), sector.size());
            if (i == d) {
                // The header names the first 109 FAT sectors and each DIFAT sector 127 more. For f
                // = 240, 131 remain and 131 % 127 = 4, so the last one is in slot 3. For f = 236
                // the remainder is 0, which means a full sector and slot 126.
                const std::uint32_t r = (f - kHeaderDifatEntries) % kDifatEntriesPerSector;
                lastFatSector = difat.U32(4 * (r == 0 ? kDifatEntriesPerSector - 1 : r - 1));
                break;
            }
            // Slot 127, at byte 508, holds the link to the next DIFAT sector.
            next = difat.U32(4 * kDifatEntriesPerSector);
        }
    }
    auto fat = Probe(context, s);
    std::uint64_t disk = 0;
    if (!CompoundSectorToDisk(context, lastFatSector, &disk) || !ReadDiskSectors(context, disk, 1, fat))
        return std::nullopt;
    const ByteView fatView(fat.data(), fat.size());
    std::uint32_t freeEntries = 0;
    // Counts back from the last entry and stops at the first one in use, so free entries in the
    // middle, which are holes inside the file, are not taken off.
    for (std::uint32_t i = kFatEntriesPerSector; i-- > 0 && fatView.U32(4 * i) == kFreeSector;) ++freeEntries;
    // The 1 added is the header. With f = 2 and 40 free entries at the end this gives 256 + 1 - 40
    // = 217 sectors, or 111104 bytes at 512 bytes each.
    const std::uint64_t sectors = std::uint64_t{f} * kFatEntriesPerSector + 1 - freeEntries;
    return std::min<std::uint64_t>(sectors * s, kOle2MaxSize);
}

// Word documents saved by some Chinese editions carry their class name in
// the code page of the system; it lies near the end of the file.
class WordClassNameSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t sectorSize) override {
        // Both markers must be in the same chunk; the class name alone could be ordinary text.
        if (!FindBytes(chunk.bytes, kWordPropertyMarker)) return std::nullopt;
        auto hit = FindBytes(chunk.bytes, kWordClassName);
        if (!hit) return std::nullopt;
        const std::uint64_t end = chunk.fileOffset + *hit + kWordClassName.size();
        // Rounds up to a whole sector, as the name is near the end but not at it: 1000 becomes
        // 1024 with 512-byte sectors.
        return (end + sectorSize - 1) / sectorSize * sectorSize;
    }
};

// The word trailer is a fallback for a chunk without %%EOF. The added 5 and 7 are the marker
// lengths, so the size ends right behind the marker found.
class PdfEndSearch final : public ChunkSearch {
public:
    std::optional<std::uint64_t> Search(const Chunk& chunk, std::uint32_t) override {
        if (auto hit = FindLastMarker(chunk, "%%EOF")) return chunk.fileOffset + *hit + 5;
        if (auto hit = FindLastMarker(chunk, "trailer")) return chunk.fileOffset + *hit + 7;
        return std::nullopt;
    }
};

// The kind an OOXML package's part names give, searching one window of
// local and central headers that lie before the window's end record.
FileType OoxmlKindInWindow(ByteView window) {
    // Headers behind the end record belong to whatever follows the package and must not decide its
    // kind. Without an end record the whole window is searched.
    const std::size_t stop = FindBytes(window, kEndOfCentralDirectory).value_or(window.size());
    std::size_t at = 0;
    while (auto hit = FindBytes(window, "PK", at)) {
        if (*hit >= stop) break;
        std::optional<std::size_t> name;
        // The file name starts 30 bytes after a local signature but 46 bytes after a central one.
        // Any other PK pair leaves name empty and is passed over.
        if (window.Matches(*hit, kLocalHeader)) name = *hit + kLocalNameOffset;
        if (window.Matches(*hit, kCentralHeader)) name = *hit + kCentralNameOffset;
        if (name) {
            const ByteView n = window.Sub(*name, 4);
            const auto startsWith = [&](std::string_view prefix) {
                if (n.size() < prefix.size()) return false;
                // Setting bit 0x20 turns upper-case ASCII letters into lower case, so the prefixes
                // passed in must be lower case.
                for (std::size_t i = 0; i < prefix.size(); ++i)
                    if ((n.U8(i) | 0x20) != static_cast<unsigned char>(prefix[i])) return false;
                return true;
            };
            if (startsWith("word")) return FileType::Docx;
            if (startsWith("ppt")) return FileType::Pptx;
            if (startsWith("xl")) return FileType::Xlsx;
        }
        at = *hit + 1;
    }
    return kNotRecognised;
}

}  // namespace

// Once the magic matches, the result is at least the general compound type: a failed read or an
// unknown directory loses the exact kind, not the file.
FileType RecogniseOle2(SignatureContext& context, ByteView b) {
    if (!b.Matches(0, kOle2Magic)) return kNotRecognised;
    const std::uint32_t s = context.sectorSize;
    if (s == 0) return kCompoundFile;
    auto sector = Probe(context, s);
    // The view looks at the probe's own memory, so after each read below it shows the sector read
    // last.
    const ByteView view(sector.data(), sector.size());
    std::uint64_t next = 0;
    if (!CheckedAdd(context.currentSector, 1, &next) || !ReadDiskSectors(context, next, 1, sector)) return kCompoundFile;
    // Many writers put the main stream right behind the header, so its first bytes can settle the
    // kind before the directory is read.
    if (view.U16(0) == kWordFibIdent) return kWord;
    if (view.Matches(0, kWorkbookBof)) return kExcel;
    std::uint64_t directory = 0;
    if (!CompoundSectorToDisk(context, b.U32(kFirstDirectorySectorOffset), &directory) ||
        !ReadDiskSectors(context, directory, 1, sector))
        return kCompoundFile;
    return KindFromDirectory(view);
}

// The table gives a size from a few sector reads, so the search through the data runs only when
// the header or the table cannot be used.
std::uint64_t Ole2End(SignatureContext& context, ByteView b) {
    if (auto size = Ole2SizeFromFat(context, b)) return *size;
    WordClassNameSearch search;
    return ChunkedRead(context, kOle2MaxSize, &search);
}

FileType RecogniseOoxml(SignatureContext& context, ByteView b) {
    if (!b.Matches(0, kLocalHeader) && !(b.size() >= 31 && b.Matches(31, kContentTypes))) return kNotRecognised;
    const std::uint32_t s = context.sectorSize;
    // A window is at least one sector long, so this check keeps length - kOoxmlCarry below from
    // going under zero.
    if (s < kOoxmlCarry || context.reader == nullptr) return kNotRecognised;
    auto window = Probe(context, kOoxmlCarry + std::size_t{kOoxmlWindowSectors} * s);
    std::size_t carried = 0;
    for (std::uint32_t done = 0; done < kOoxmlSectors; done += kOoxmlWindowSectors) {
        std::uint64_t first = 0;
        if (!CheckedAdd(context.currentSector, done, &first) || first >= context.reader->sectorCount) break;
        // Near the end of the target only the sectors that exist are read.
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kOoxmlWindowSectors, context.reader->sectorCount - first));
        // The sectors go behind the carried bytes. With 512-byte sectors the first window is 2048
        // bytes long and later full ones are 2052.
        if (!ReadDiskSectors(context, first, count, window.subspan(carried))) break;
        const std::size_t length = carried + std::size_t{count} * s;
        const FileType kind = OoxmlKindInWindow(ByteView(window.data(), length));
        if (kind != kNotRecognised) return kind;
        // The next window starts with this one's last bytes, so a header split
        // between windows is still seen.
        std::copy(window.begin() + static_cast<std::ptrdiff_t>(length - kOoxmlCarry),
                  window.begin() + static_cast<std::ptrdiff_t>(length), window.begin());
        carried = kOoxmlCarry;
    }
    return kNotRecognised;
}

std::uint64_t ZipEnd(SignatureContext& context, ByteView) {
    // The 22 bytes are the fixed part of the end record, counted from its signature.
    LastMarkerSearch search(kEndOfCentralDirectory, kEndRecordBytes);
    return ChunkedRead(context, kBudget4GiB, &search);
}

std::uint64_t OoxmlEnd(SignatureContext& context, ByteView) {
    // Same end record as in ZipEnd, but with a budget of its own.
    LastMarkerSearch search(kEndOfCentralDirectory, kEndRecordBytes);
    return ChunkedRead(context, kBudgetOoxml, &search);
}

FileType RecognisePdf(SignatureContext&, ByteView b) { return b.Matches(0, "%PDF-") ? FileType::Pdf : kNotRecognised; }

std::uint64_t PdfEnd(SignatureContext& context, ByteView) {
    PdfEndSearch search;
    return ChunkedRead(context, kBudget1GiB, &search);
}

FileType RecogniseFla(SignatureContext&, ByteView b) {
    // These are the first four bytes of kOle2Magic, so a compound file of 16 bytes or more passes
    // here as well as in RecogniseOle2.
    return b.size() > 15 && b.Matches(0, "\xD0\xCF\x11\xE0"sv) ? FileType::Fla : kNotRecognised;
}

}  // namespace sl::signature
