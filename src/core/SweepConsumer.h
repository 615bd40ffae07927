#pragma once
// What the deep scan's sweep hands its parts: each chunk it reads, then each
// sector of it in turn until one part takes the sector. The sweep itself
// decodes nothing; every test of a sector's bytes lives with the part that
// understands them.

#include <cstdint>

#include "platform/ByteView.h"

namespace sl {

// Where the sweep stands, for parts that report progress while they work on
// a sector (the carver's end searches read far ahead).
struct SweepPosition {
    std::uint64_t done = 0;   // sectors of the whole sweep already swept
    std::uint64_t total = 0;  // sectors the whole sweep covers
    int remainingSeconds = -1;
    std::uint64_t* filesFound = nullptr;  // the sweep's count of carved files
};

// One sector of a chunk: its bytes, its absolute number on the target, and
// the bytes of the chunk from it on (a structure may run over several sectors).
struct SweepSector {
    ByteView bytes;
    std::uint64_t number = 0;
    ByteView rest;
};

enum class SweepAnswer {
    kNotMine,  // offer the sector to the next part
    kTaken,    // the sweep moves on by the skip the part set
    kStop,     // the user stopped the scan while the part worked
};

class ISweepConsumer {
public:
    virtual ~ISweepConsumer() = default;
    // The chunk about to be offered sector by sector (whole sectors of
    // sectorSize bytes from firstSector on), and its end.
    virtual void BeginChunk(ByteView /*chunk*/, std::uint64_t /*firstSector*/, std::uint32_t /*sectorSize*/) {}
    virtual void EndChunk() {}
    // *skip is 1 on entry; a part that takes the sector may raise it to the
    // sectors it covers.
    virtual SweepAnswer OfferSector(const SweepSector& sector, const SweepPosition& position, std::uint64_t* skip) = 0;
    // The sweep has ended (finished or stopped): build what the sectors make.
    virtual int FinishSweep() = 0;
};

}  // namespace sl
