#pragma once
// What the deep scan's sweep hands its parts: each chunk it reads, then each
// sector of it in turn until one part takes the sector. The sweep itself
// decodes nothing; every test of a sector's bytes lives with the part that
// understands them.
//
// The sweep examines on several threads with the results of one: each part's
// classifier answers from a sector's bytes alone, in parallel, whether the
// sector could be its own; one ordered pass then offers every sector, in
// order, only to the parts that said it could be.

#include <cstdint>
#include <memory>
#include <vector>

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

// A run of whole sectors the sweep holds in memory, in sweep order.
struct SweepBlock {
    ByteView bytes;
    std::uint64_t firstSector = 0;
    std::uint32_t sectorSize = 0;
};

// The offer bit of a claim; the other bits are the part's own.
inline constexpr std::uint8_t kClaimOffer = 1;

// A part's pure test of sectors, one per thread (it may keep scratch buffers).
// A claim without kClaimOffer promises that OfferSector would find nothing
// there (kNotMine, or for the last part a skip of 1 with nothing recorded),
// so the ordered pass calls PassOver instead. It looks only at the block's
// bytes: a test that would need bytes outside it must claim the sector.
class ISweepClassifier {
public:
    virtual ~ISweepClassifier() = default;
    // claims[i] for sector i of the block.
    virtual void Classify(const SweepBlock& block, std::uint8_t* claims) = 0;
};

// Sectors held in memory past the chunk being offered (read ahead and
// classified), with this part's claims, in ascending order, for the parts'
// reads that look ahead.
struct SweepHeldRun {
    const unsigned char* bytes = nullptr;
    const std::uint8_t* claims = nullptr;
    std::uint64_t firstSector = 0;
    std::uint64_t count = 0;
};
using SweepHeld = std::vector<SweepHeldRun>;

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
    // A stopped sweep may be continued by a later scan on the part's log: the
    // part then keeps, beside its log, what it needs to go on as if the sweep
    // had never stopped.
    virtual int FinishSweep(bool stopped) = 0;

    // The part's pure test, or null: then every sector reaching the part is offered.
    virtual std::unique_ptr<ISweepClassifier> MakeClassifier() const { return nullptr; }
    // A sector that reached the part but whose claim had no kClaimOffer: what
    // OfferSector would have left behind finding nothing there. For a run of
    // such sectors the sweep may call it for the last one only: what it
    // leaves must not depend on the sectors passed over before.
    virtual void PassOver(const SweepSector& /*sector*/) {}
    // What the sweep holds from the chunk about to be offered on; valid until
    // EndChunk (null clears it).
    virtual void SetHeld(const SweepHeld* /*held*/) {}
};

}  // namespace sl
