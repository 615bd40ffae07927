#pragma once
// The full scan's reading ahead and examining on several threads. Reader
// threads keep the next blocks of the sweep in flight (large aligned reads,
// the source told the access is sequential); classifier threads run each
// part's pure sector test over a block as soon as it arrives; the sweep's
// ordered pass takes the chunks it asks for in order, with every part's
// claims. The number of blocks in flight is fixed, so memory is bounded
// whatever the target's size.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/DiskReader.h"
#include "core/SweepConsumer.h"
#include "platform/Range.h"

namespace sl {

class SweepPipeline {
public:
    static constexpr std::size_t kMaxParts = 4;

    // A chunk as the ordered pass sees it: got sectors arrived from its
    // first on (as ReadSectors counts them), with each part's claims (null
    // for a part without a classifier) and what is held past it.
    struct Chunk {
        const unsigned char* bytes = nullptr;
        std::uint32_t got = 0;
        std::array<const std::uint8_t*, kMaxParts> claims{};
        std::array<const SweepHeld*, kMaxParts> held{};
    };

    // threads: the examining threads, this one included (the ordered pass
    // classifies whatever the others have not reached). chunkSectors: the
    // largest chunk Take is asked for.
    SweepPipeline(DiskReader& reader, std::uint32_t sectorSize, unsigned threads, std::uint32_t chunkSectors,
                  const std::vector<ISweepConsumer*>& parts);
    ~SweepPipeline();
    SweepPipeline(const SweepPipeline&) = delete;
    SweepPipeline& operator=(const SweepPipeline&) = delete;

    // Queues target sectors to sweep, after everything queued before; ids ascend.
    void Queue(std::uint64_t runId, Range sectors);
    // Sectors the blocks in flight can hold: how far ahead queuing is useful.
    std::uint64_t CapacitySectors() const;

    // The chunk [first, first + count) of a queued run, read and classified.
    // Chunks are asked for in ascending order; what lies before one is let
    // go, and a reader that has not reached it jumps to it. Valid until the
    // next Take.
    Chunk Take(std::uint64_t runId, std::uint64_t first, std::uint32_t count);

private:
    enum class State { kFree, kReading, kRead, kClassifying, kReady };
    // Page-aligned: the kernel copies into a misaligned buffer several times
    // slower.
    struct AlignedFree {
        void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };
    using Buffer = std::unique_ptr<unsigned char[], AlignedFree>;
    struct Block {
        std::uint64_t run = 0;
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::uint64_t got = 0;
        Buffer bytes;
        std::array<std::vector<std::uint8_t>, kMaxParts> claims;
        State state = State::kFree;
    };
    struct Run {
        std::uint64_t id = 0;
        std::uint64_t next = 0;
        std::uint64_t end = 0;
    };
    using Classifiers = std::vector<std::unique_ptr<ISweepClassifier>>;

    void ReadLoop();
    // Sectors that arrived, reading from first on.
    std::uint64_t ReadBlock(std::uint64_t first, std::uint64_t count, unsigned char* out);
    void ClassifyLoop(Classifiers classifiers);
    Classifiers MakeClassifiers() const;
    void ClassifyBlock(Block& block, Classifiers& classifiers) const;
    Block& At(std::size_t k) { return blocks_[(head_ + k) % blocks_.size()]; }
    // Waits for the k-th block in flight to be classified, classifying it
    // here when no other thread has begun; false when there is none.
    bool AwaitReady(std::unique_lock<std::mutex>& lock, std::size_t k);
    void ReleaseHead(std::unique_lock<std::mutex>& lock);
    Chunk ReadDirect(std::uint64_t first, std::uint32_t count);
    void FillHeld(Chunk* chunk);

    DiskReader& reader_;
    const std::uint32_t sectorSize_;
    const std::uint32_t chunkSectors_;
    std::uint64_t blockSectors_ = 0;
    std::vector<ISweepConsumer*> parts_;
    std::vector<bool> classified_;  // parts that have a classifier

    std::mutex mutex_;
    std::condition_variable readerWake_;  // a block freed, a run queued, the end
    std::condition_variable workWake_;    // a block read, the end
    std::condition_variable readyWake_;   // a block read or classified
    std::vector<Block> blocks_;
    std::size_t head_ = 0;  // the oldest block in flight
    std::size_t inFlight_ = 0;
    std::deque<Run> runs_;  // what the reader has still to read
    bool stop_ = false;

    Classifiers own_;  // this thread's
    std::vector<unsigned char> staging_;
    std::array<std::vector<std::uint8_t>, kMaxParts> stagingClaims_;
    std::array<SweepHeld, kMaxParts> held_;
    std::vector<std::thread> readers_;
    std::vector<std::thread> workers_;
};

}  // namespace sl
