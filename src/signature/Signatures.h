#pragma once
// Knowledge of file formats by content: recognising the format a sector starts,
// finding where such a file ends, checking that a found file's first bytes
// agree with its extension, and telling file-system structures apart.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DiskReader.h"
#include "core/IFileRecoveryParse.h"
#include "core/SweepConsumer.h"
#include "platform/Range.h"
#include "signature/FileType.h"

namespace sl {


// One per signature engine (and one per file-system engine for its content
// checks). Per-call values are overwritten by each call; tsCheck, mtsFollows
// and tsRanges tie a sector to those examined before it in the same sweep.
struct SignatureContext {
    std::uint32_t sectorSize = 512;
    DiskReader* reader = nullptr;
    std::uint64_t startSector = 0;
    std::uint64_t currentSector = 0;
    std::uint64_t progressBase = 0;
    std::uint64_t progressTotal = 0;
    int remainingSeconds = -1;
    std::uint64_t filesFound = 0;
    // Where a long end search reports how far the sweep has come (none: silent).
    const ProgressReporter* progress = nullptr;
    int lastCallbackResult = 0;
    bool tsCheck = false;
    bool mtsFollows = false;
    std::vector<Range> tsRanges;  // sectors of the transport streams carved so far
    // Sectors the caller already holds in memory (the sweep's current chunk):
    // reads of the end finders and recognisers that fall inside it are
    // served from here instead of the disk. Empty when windowCount is 0.
    const unsigned char* window = nullptr;
    std::uint64_t windowFirst = 0;
    std::uint64_t windowCount = 0;
    // Further sectors the sweep holds (read ahead), with the claims of the
    // carver's classifier: reads are served from them too, and the end
    // searches skip the next-file test on sectors that cannot pass it.
    const SweepHeld* held = nullptr;
    // A classifier's context: reads are served from the window only, and a
    // read it cannot serve fails and sets wentOutside instead of reaching
    // the disk.
    bool windowOnly = false;
    bool wentOutside = false;
    std::vector<unsigned char> scratch = std::vector<unsigned char>(65536);  // 64 KiB, allocated once
    // Further sectors read by the recognisers that look past the first one;
    // apart from scratch, which holds the chunk an end search is examining.
    std::vector<unsigned char> probe;
};

struct DetectedFile {
    std::string name;  // "<start sector>.<extension>"
    FileType code = kNotRecognised;
    std::uint64_t size = 0;
    bool sizeFromHeader = false;  // the size is stated, not found by an end search
};

// 0 recognised and measured; 87 nothing recognised or a type that is not
// carved; CancelCode when the progress callback stopped the end search.
int DetectFileType(SignatureContext& context, const unsigned char* bytes, std::size_t length,
                   std::uint64_t startSector, std::uint64_t progressBase, std::uint64_t progressTotal,
                   int remainingSeconds, std::uint64_t filesFound, DetectedFile* found);

// Whether the first bytes of a found file agree with its extension; true for
// an extension no recogniser knows.
bool MatchesSignature(SignatureContext& context, const unsigned char* bytes, std::size_t length,
                      std::string_view extension, DiskReader& reader, std::uint32_t sectorSize,
                      std::uint64_t startSector);

// The sweep's test of a sector run in parallel, from its bytes alone:
// kClaimOffer when a file could start there whatever the sectors swept
// before it (the transport-stream and text tests look back), else 0 (an end
// search then needs only the file-system test there). context is the calling
// thread's own, windowOnly, with the sector's block as its window: a test
// that needs bytes outside the block claims the sector.
std::uint8_t ClassifyCarveSector(SignatureContext& context, ByteView sector, std::uint64_t sectorNumber);

// NTFS records and index buffers, boot sectors, FAT directory sectors.
bool IsFileSystemSector(const unsigned char* bytes, std::size_t sectorSize);

}  // namespace sl
