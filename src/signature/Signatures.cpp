// Recognising and measuring a file from its first sector, checking a found
// file's content against its extension, and telling file-system structures.

#include <fmt/format.h>

#include "core/IFileRecoveryParse.h"
#include "platform/Errors.h"
#include "signature/FatDirectorySectors.h"
#include "signature/SignatureInternal.h"
#include "signature/ends/TextDocuments.h"

namespace sl {

using signature::FindRowByExtension;
using signature::FirstRowWithCode;
using signature::RecogniseSector;

int DetectFileType(SignatureContext& context, const unsigned char* bytes, std::size_t length,
                   std::uint64_t startSector, std::uint64_t progressBase, std::uint64_t progressTotal,
                   int remainingSeconds, std::uint64_t filesFound, DetectedFile* found) {
    context.startSector = startSector;
    context.currentSector = startSector;
    context.progressBase = progressBase;
    context.progressTotal = progressTotal;
    context.remainingSeconds = remainingSeconds;
    context.filesFound = filesFound;
    if (context.reader != nullptr && context.sectorSize == 0) context.sectorSize = context.reader->sectorSize;

    const ByteView view(bytes, bytes != nullptr ? length : 0);
    const signature::Recognition recognition = RecogniseSector(context, view);
    context.tsCheck = true;
    context.mtsFollows = false;
    if (recognition.code == kNotRecognised) return kErrorInvalidParameter;
    const signature::SignatureRow* row = FirstRowWithCode(recognition.code);
    if (row == nullptr || row->findEnd == nullptr || recognition.row->findEnd == nullptr)
        return kErrorInvalidParameter;
    context.tsCheck = recognition.code == FileType::Ts;
    context.mtsFollows = recognition.code == FileType::M2ts;

    context.lastCallbackResult = 0;
    const std::uint64_t size = row->findEnd(context, view);
    // The start matched but its structure is broken at once: noise.
    if (size == 0 && context.lastCallbackResult != CancelCode) return kErrorInvalidParameter;
    if (found != nullptr) {
        found->name = fmt::format("{}.{}", startSector, row->extension);
        found->code = recognition.code;
        found->size = size;
        found->sizeFromHeader = row->sizeFromHeader;
    }
    return context.lastCallbackResult == CancelCode ? CancelCode : kErrorSuccess;
}

std::uint8_t ClassifyCarveSector(SignatureContext& context, ByteView sector, std::uint64_t sectorNumber) {
    // The most permissive state of the tests that look back: a start under
    // any other state is a start here too.
    context.startSector = sectorNumber;
    context.currentSector = sectorNumber;
    context.tsCheck = false;
    context.mtsFollows = false;
    context.wentOutside = false;
    const bool start = RecogniseSector(context, sector).code != kNotRecognised || context.wentOutside;
    return start ? kClaimOffer : 0;
}

bool MatchesSignature(SignatureContext& context, const unsigned char* bytes, std::size_t length,
                      std::string_view extension, DiskReader& reader, std::uint32_t sectorSize,
                      std::uint64_t startSector) {
    const signature::SignatureRow* row = FindRowByExtension(extension);
    // A text name promises no bytes of its own (logs, short notes, any code page).
    if (row == nullptr || row->recognise == signature::RecogniseText) return true;
    context.sectorSize = sectorSize;
    context.reader = &reader;
    context.startSector = startSector;
    context.currentSector = startSector;
    context.tsCheck = false;
    return row->recognise(context, ByteView(bytes, bytes != nullptr ? length : 0)) == row->code;
}

namespace {

// Whether the sector holds the UTF-16LE form of ascii anywhere.
bool ContainsUtf16(ByteView sector, std::string_view ascii) {
    std::string wide;
    for (char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return signature::FindBytes(sector, wide).has_value();
}

bool IsBootSector(ByteView sector) {
    if (sector.U8(0) != 0xEB || sector.U8(2) != 0x90) return false;
    for (std::string_view oem : {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1", "NTFS    ", "EXFAT   "})
        if (sector.Matches(3, oem)) return true;
    return false;
}

}  // namespace

bool IsFileSystemSector(const unsigned char* bytes, std::size_t sectorSize) {
    if (bytes == nullptr || sectorSize < 32) return false;
    const ByteView sector(bytes, sectorSize);
    if (sector.Matches(0, "FILE") || sector.Matches(0, "INDX")) return true;  // MFT record, index buffer
    if (sector.Matches(0, "RSTR") && ContainsUtf16(sector, "NTFS")) return true;  // log file restart page
    if (sector.Matches(0, std::string_view("$\0S\0T\0A\0", 8))) return true;      // attribute definitions
    if (IsBootSector(sector)) return true;
    return IsDirectorySector(bytes, sectorSize);
}

}  // namespace sl
