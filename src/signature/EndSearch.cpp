// The chunked read that end finders share, the next-file test, and the byte
// searches used by marker rules.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/IFileRecoveryParse.h"
#include "platform/Errors.h"
#include "signature/SignatureInternal.h"

namespace sl::signature {

namespace {

// Where the caller holds a sector (the sweep's held runs, then its window):
// its bytes, how many sectors from it on are held in a row, and the carver's
// claims for them when known.
const unsigned char* HeldAt(const SignatureContext& context, std::uint64_t sector, std::uint64_t* run,
                            const std::uint8_t** claims) {
    *run = 0;
    if (claims != nullptr) *claims = nullptr;
    if (context.held != nullptr) {
        for (const SweepHeldRun& held : *context.held) {
            // The runs must be sorted by first sector: one that starts past the wanted sector ends
            // the search, since no later run could hold it.
            if (sector < held.firstSector) break;
            if (sector - held.firstSector >= held.count) continue;
            const std::uint64_t at = sector - held.firstSector;
            *run = held.count - at;
            // Claims hold one byte per sector of the run, so the same offset serves them and the
            // data; the window below has none and leaves them null.
            if (claims != nullptr && held.claims != nullptr) *claims = held.claims + at;
            return held.bytes + at * context.sectorSize;
        }
    }
    if (context.window != nullptr && sector >= context.windowFirst && sector - context.windowFirst < context.windowCount) {
        *run = context.windowCount - (sector - context.windowFirst);
        return context.window + (sector - context.windowFirst) * context.sectorSize;
    }
    return nullptr;
}

}  // namespace

// The buffer grows but is not cleared, so the span may show bytes of an earlier probe. Calls share
// this memory and a larger request may move it, so a span must not be kept across calls.
std::span<unsigned char> Probe(SignatureContext& context, std::size_t bytes) {
    if (context.probe.size() < bytes) context.probe.resize(bytes);
    return {context.probe.data(), bytes};
}

// The flag goes to RecogniseSector inverted. A sector that opens a known file type and one that
// belongs to a file system both count as the end of the file before them.
bool IsNextFileStart(SignatureContext& context, ByteView sector, bool mpegStartsCount) {
    if (RecogniseSector(context, sector, !mpegStartsCount).code != kNotRecognised) return true;
    return IsFileSystemSector(sector.data(), sector.size());
}

// Measures a file in bytes from its start sector, which is counted at once and not searched; k
// counts the sectors after it. The result is the end the search names, else the offset of the next
// file, else all that was read before the budget, the end of the target, a failed read or the
// callback stopped the loop. With 512-byte sectors and the next file at i = 3 of the first chunk,
// it is 512 + 3 * 512 = 2048.
std::uint64_t ChunkedRead(SignatureContext& context, std::uint64_t budget, ChunkSearch* search,
                          bool mpegStartsCount) {
    const std::uint32_t sectorSize = context.sectorSize;
    std::uint64_t size = sectorSize;
    // Besides guarding the divisions below, this keeps perChunk from being 0, with which k would
    // never advance and the loop would not end.
    if (sectorSize == 0 || sectorSize > kIoPieceBytes || context.reader == nullptr) return size;
    if (context.scratch.size() < kIoPieceBytes) context.scratch.resize(kIoPieceBytes);
    const std::uint64_t perChunk = kIoPieceBytes / sectorSize;
    // The budget covers the sectors after the first, rounded down: 1300 bytes at 512 per sector
    // allow 2 more, so the size counted here stops at 1536.
    const std::uint64_t limit = budget / sectorSize;
    const std::uint64_t sectorCount = context.reader->sectorCount;
    std::uint64_t k = 0;
    while (k < limit) {
        std::uint64_t chunkStart = 0;
        if (!CheckedAdd(context.startSector, 1 + k, &chunkStart) || chunkStart >= sectorCount) break;
        // The last chunk is cut at the end of the target rather than lost.
        const std::uint64_t n = std::min({perChunk, limit - k, sectorCount - chunkStart});
        // Sectors the sweep holds in one run are searched where they are;
        // others are read into the scratch buffer.
        std::uint64_t held = 0;
        const std::uint8_t* claims = nullptr;
        const unsigned char* bytes = HeldAt(context, chunkStart, &held, &claims);
        // A chunk held in part goes through the scratch buffer as a whole, because the search
        // needs its bytes in one piece.
        if (bytes == nullptr || held < n) {
            std::int32_t got = 0;
            // A failed read drops the whole chunk, even the sectors that did arrive; size keeps
            // the chunks before it.
            if (ReadThroughWindow(context, chunkStart, static_cast<std::uint32_t>(n), context.scratch.data(), &got) != 0)
                break;
            bytes = context.scratch.data();
        }
        if (context.progress != nullptr && context.progress->HasCallback()) {
            const std::uint64_t done = context.progressBase + k + n;
            const std::uint64_t percent = context.progressTotal != 0 ? done * 100 / context.progressTotal + 10 : 10;
            const int answer = context.progress->Report(static_cast<int>(percent), context.remainingSeconds, done,
                                                        context.progressTotal, context.filesFound);
            // The answer is kept in the context because the returned size alone looks the same as
            // a normal end.
            if (answer != 0) {
                context.lastCallbackResult = answer;
                break;
            }
        }
        const ByteView chunkBytes(bytes, static_cast<std::size_t>(n * sectorSize));
        // Where the sweep's classifier found no file can start, only the
        // file-system test is left of the next-file test.
        const std::uint64_t claimed = claims != nullptr ? held : 0;
        std::optional<std::uint64_t> nextStart;
        for (std::uint64_t i = 0; i < n; ++i) {
            context.currentSector = chunkStart + i;
            const ByteView sector = chunkBytes.Sub(static_cast<std::size_t>(i * sectorSize), sectorSize);
            // The claims reach as far as the held run, which may be shorter than the chunk;
            // sectors past it get the full test.
            const bool next = i < claimed && (claims[i] & kClaimOffer) == 0
                                  ? IsFileSystemSector(sector.data(), sector.size())
                                  : IsNextFileStart(context, sector, mpegStartsCount);
            if (next) {
                nextStart = i;
                break;
            }
        }
        if (search != nullptr) {
            // The chunk starts one sector after the file does, hence the extra sectorSize in its
            // offset. It keeps its bytes past the next start, and nextStart tells the search where
            // that is.
            Chunk chunk{chunkBytes, sectorSize + k * sectorSize, std::nullopt};
            if (nextStart) chunk.nextStart = chunk.fileOffset + *nextStart * sectorSize;
            // Asked before the cut at the next start, so an end found by the search takes
            // precedence over it.
            if (auto end = search->Search(chunk, sectorSize)) return *end;
        }
        // size equals the chunk's file offset here, because size and k advance together.
        if (nextStart) return size + *nextStart * sectorSize;
        size += n * sectorSize;
        k += n;
    }
    return size;
}

std::optional<std::size_t> FindBytes(ByteView hay, std::string_view needle, std::size_t from) {
    // The order matters: from is checked against the size first, since the subtraction after it
    // would wrap. An empty needle finds nothing.
    if (needle.empty() || from > hay.size() || hay.size() - from < needle.size()) return std::nullopt;
    if (needle.size() <= 8) {
        // Markers are short: the first byte by memchr, then the rest, is
        // several times faster than memmem on such needles.
        const unsigned char* p = hay.data() + from;
        // The last place where the whole needle still fits, which keeps p[same] inside the buffer.
        // For 10 bytes and a needle of 4 it is offset 6, so memchr looks at 7 bytes at first.
        const unsigned char* const last = hay.data() + (hay.size() - needle.size());
        const auto first = static_cast<unsigned char>(needle[0]);
        while (p <= last) {
            p = static_cast<const unsigned char*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
            if (p == nullptr) return std::nullopt;
            std::size_t same = 1;
            while (same < needle.size() && p[same] == static_cast<unsigned char>(needle[same])) ++same;
            if (same == needle.size()) return static_cast<std::size_t>(p - hay.data());
            ++p;
        }
        return std::nullopt;
    }
    const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - hay.data());
}

// Prefers the last marker that lies wholly before the next file. If there is none, the whole chunk
// is searched, so the hit can lie past the next start. The result is an offset in the chunk, not
// in the file.
std::optional<std::size_t> FindLastMarker(const Chunk& chunk, std::string_view needle) {
    if (chunk.nextStart && *chunk.nextStart > chunk.fileOffset) {
        const auto before = static_cast<std::size_t>(*chunk.nextStart - chunk.fileOffset);
        if (auto hit = FindLastBytes(chunk.bytes.Sub(0, before), needle)) return hit;
    }
    return FindLastBytes(chunk.bytes, needle);
}

// Repeats the forward search one byte past each hit, so overlapping hits count: "aa" in "aaa"
// gives 1. A hit on the last byte makes from equal to the size, which FindBytes answers with
// nothing.
std::optional<std::size_t> FindLastBytes(ByteView hay, std::string_view needle) {
    std::optional<std::size_t> last;
    std::size_t from = 0;
    while (auto hit = FindBytes(hay, needle, from)) {
        last = hit;
        from = *hit + 1;
    }
    return last;
}

bool IsPadded(const Chunk& chunk, std::size_t end, std::uint32_t sectorSize) {
    if (sectorSize == 0) return false;
    const std::uint64_t fileEnd = chunk.fileOffset + end;
    // With 512-byte sectors, a file end at 612 leaves 412 bytes to check. The outer remainder
    // turns 512 into 0 for an end exactly on a sector boundary, which counts as padded.
    const std::uint64_t rest = (sectorSize - fileEnd % sectorSize) % sectorSize;
    if (rest == 0) return true;
    // Padding that runs past the chunk cannot be checked and counts as missing.
    if (!chunk.bytes.Has(end, static_cast<std::size_t>(rest))) return false;
    const unsigned char* p = chunk.bytes.data() + end;
    return std::all_of(p, p + rest, [](unsigned char b) { return b == 0; });
}

// A marker followed by other data in its sector is taken as part of the content and passed over.
// The result is the file offset just past the marker.
std::optional<std::uint64_t> FirstPaddedMarkerEnd(const Chunk& chunk, std::string_view marker,
                                                  std::uint32_t sectorSize) {
    std::size_t from = 0;
    while (auto hit = FindBytes(chunk.bytes, marker, from)) {
        const std::size_t end = *hit + marker.size();
        if (IsPadded(chunk, end, sectorSize)) return chunk.fileOffset + end;
        from = *hit + 1;
    }
    return std::nullopt;
}

// All or nothing: a short read answers false, though out may already be partly written.
bool ReadDiskSectors(SignatureContext& context, std::uint64_t sector, std::uint32_t count,
                     std::span<unsigned char> out) {
    if (context.reader == nullptr || context.sectorSize == 0 || count == 0) return false;
    if (out.size() < static_cast<std::uint64_t>(count) * context.sectorSize) return false;
    if (count > static_cast<std::uint32_t>(INT32_MAX)) return false;
    std::int32_t got = 0;
    return ReadThroughWindow(context, sector, count, out.data(), &got) == 0;
}


// Copies sectors from memory, run after run, until the first one not held, then gets the rest with
// a single disk read, including any held sectors after that gap. *got counts the sectors delivered
// from the start of out, also on failure.
int ReadThroughWindow(SignatureContext& context, std::uint64_t sector, std::uint32_t count, unsigned char* out,
                      std::int32_t* got) {
    *got = 0;
    const std::uint32_t s = context.sectorSize;
    if (context.reader == nullptr || s == 0) return kErrorInvalidHandle;
    if (count > static_cast<std::uint32_t>(INT32_MAX)) return kErrorInvalidParameter;
    // The same bounds check as a read from the disk.
    if (count > context.reader->sectorCount || sector > context.reader->sectorCount - count) {
        // Testing count first keeps the subtraction from wrapping.
        return kErrorInvalidParameter;
    }
    std::uint32_t held = 0;
    while (held < count) {
        std::uint64_t run = 0;
        const unsigned char* bytes = HeldAt(context, sector + held, &run, nullptr);
        if (bytes == nullptr) break;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count - held, run));
        std::memcpy(out + static_cast<std::size_t>(held) * s, bytes, static_cast<std::size_t>(n) * s);
        held += n;
    }
    if (held == count) {
        *got = static_cast<std::int32_t>(count);
        return kErrorSuccess;
    }
    // In this mode the disk is not touched; the flag records that sectors outside memory were
    // needed, so the failure can be told from a bad sector.
    if (context.windowOnly) {
        context.wentOutside = true;
        *got = static_cast<std::int32_t>(held);
        return kErrorReadFault;
    }
    std::int32_t rest = 0;
    const int error = ReadSectors(*context.reader, sector + held, static_cast<std::int32_t>(count - held),
                                  static_cast<std::int32_t>(s), out + static_cast<std::size_t>(held) * s, &rest);
    *got = static_cast<std::int32_t>(held) + rest;
    return error;
}

// Reads bytes at any offset of a file taken to lie in one piece from startSector. At 512 bytes per
// sector, 100 bytes from offset 1000 touch sectors 1 and 2 and are copied from 1000 - 512 = 488 in
// the buffer.
bool ReadFileBytes(SignatureContext& context, std::uint64_t fileOffset, std::span<unsigned char> out) {
    const std::uint32_t s = context.sectorSize;
    if (out.empty()) return true;
    // Keeps the sum below from wrapping; the empty case has already returned, so the - 1 is
    // harmless too.
    if (s == 0 || fileOffset > UINT64_MAX - out.size()) return false;
    const std::uint64_t firstSector = fileOffset / s;
    const std::uint64_t lastSector = (fileOffset + out.size() - 1) / s;
    const std::uint64_t count = lastSector - firstSector + 1;
    if (count > 64) return false;  // small header reads only
    std::uint64_t diskSector = 0;
    if (!CheckedAdd(context.startSector, firstSector, &diskSector)) return false;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(count * s));
    if (!ReadDiskSectors(context, diskSector, static_cast<std::uint32_t>(count), buffer)) return false;
    std::memcpy(out.data(), buffer.data() + (fileOffset - firstSector * s), out.size());
    return true;
}

}  // namespace sl::signature
