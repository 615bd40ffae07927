// DetectFileType, the next-file test and MatchesSignature over an in-memory
// image of arbitrary bytes: the first sector is examined, and the rest of the
// input is the disk behind it.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "core/DiskReader.h"
#include "platform/Errors.h"
#include "signature/Signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSector = 512;
    std::vector<unsigned char> image;
    sl::DiskReader reader;
    if (!fuzz::OpenPaddedImage(data, size, kSector, &image, &reader)) return 0;
    sl::SignatureContext context;
    context.reader = &reader;
    context.sectorSize = kSector;
    sl::DetectedFile found;
    // Every sector start, with the stream state carried as in a sweep.
    for (std::uint64_t n = 0; n < reader.sectorCount && n < 16; ++n)
        (void)sl::DetectFileType(context, image.data() + n * kSector, kSector, n, 0, reader.sectorCount, -1, 0,
                                 &found);
    // The sweep's parallel test, over a block of the first 8 sectors: a
    // sector it does not offer is no start in any state the sweep can be in.
    sl::SignatureContext classifier;
    classifier.reader = &reader;
    classifier.sectorSize = kSector;
    classifier.windowOnly = true;
    classifier.window = image.data();
    classifier.windowFirst = 0;
    classifier.windowCount = std::min<std::uint64_t>(8, reader.sectorCount);
    for (std::uint64_t n = 0; n < reader.sectorCount && n < 16; ++n) {
        const sl::ByteView sector(image.data() + n * kSector, kSector);
        if ((sl::ClassifyCarveSector(classifier, sector, n) & sl::kClaimOffer) != 0) continue;
        for (int state = 0; state < 4; ++state) {
            sl::SignatureContext plain;
            plain.reader = &reader;
            plain.sectorSize = kSector;
            plain.tsCheck = (state & 1) != 0;
            plain.mtsFollows = (state & 2) != 0;
            if (sl::DetectFileType(plain, sector.data(), kSector, n, 0, reader.sectorCount, -1, 0, &found) !=
                sl::kErrorInvalidParameter)
                std::abort();
        }
    }
    for (const char* extension : {"doc", "docx", "ts", "ico", "ttf", "mid"})
        (void)sl::MatchesSignature(context, image.data(), kSector, extension, reader, kSector, 0);
    (void)sl::IsFileSystemSector(image.data(), kSector);
    return 0;
}
