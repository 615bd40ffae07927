// Text documents over an in-memory image of arbitrary bytes: recognising a
// text start on each of the first sectors and measuring the document, as the
// sweep does, and the text cut of a sector in each encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "core/DiskReader.h"
#include "signature/Signatures.h"
#include "signature/ends/TextDocuments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSector = 512;
    std::vector<unsigned char> image;
    sl::DiskReader reader;
    if (!fuzz::OpenPaddedImage(data, size, kSector, &image, &reader)) return 0;
    sl::SignatureContext context;
    context.reader = &reader;
    context.sectorSize = kSector;
    for (std::uint64_t n = 0; n < reader.sectorCount && n < 8; ++n) {
        const sl::ByteView sector(image.data() + n * kSector, kSector);
        context.startSector = n;
        context.currentSector = n;
        if (sl::signature::RecogniseText(context, sector) == sl::kNotRecognised) continue;
        const std::uint64_t end = sl::signature::TextEnd(context, sector);
        if (end > (reader.sectorCount - n) * kSector) std::abort();
    }
    for (auto encoding : {sl::signature::TextEncoding::kByte, sl::signature::TextEncoding::kUtf16Le,
                          sl::signature::TextEncoding::kUtf16Be}) {
        const sl::ByteView all(data, size);
        if (sl::signature::TextCut(all, encoding, 0, true) > size) std::abort();
    }
    return 0;
}
