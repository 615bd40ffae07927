#include "deepscan/SweepPipeline.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace sl {

namespace {

constexpr std::uint64_t kBlockBytes = 512 * 1024;
constexpr std::size_t kMinBlocks = 6;
constexpr std::size_t kMaxBlocks = 40;
constexpr std::size_t kMaxHeldBlocks = 12;

}  // namespace

SweepPipeline::SweepPipeline(DiskReader& reader, std::uint32_t sectorSize, unsigned threads,
                             std::uint32_t chunkSectors, const std::vector<ISweepConsumer*>& parts)
    : reader_(reader), sectorSize_(sectorSize == 0 ? 512 : sectorSize), chunkSectors_(std::max(1u, chunkSectors)) {
    parts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(std::min(parts.size(), kMaxParts)));
    threads = std::max(1u, threads);
    blockSectors_ = std::max<std::uint64_t>(chunkSectors_, kBlockBytes / sectorSize_);
    const std::size_t blocks = std::clamp<std::size_t>(8 * std::size_t{threads} + 4, kMinBlocks, kMaxBlocks);
    blocks_.resize(blocks);
    // A run's first piece shorter than a chunk joins the next block (ReadLoop):
    // a block holds up to a chunk less one sector more than the block size.
    const std::uint64_t blockCapacity = blockSectors_ + chunkSectors_;
    for (Block& block : blocks_) {
        const auto size = static_cast<std::size_t>(blockCapacity * sectorSize_);
        block.bytes = Buffer(new (std::align_val_t{4096}) unsigned char[size]);
        for (std::size_t p = 0; p < parts_.size(); ++p)
            block.claims[p].resize(static_cast<std::size_t>(blockCapacity));
    }
    own_ = MakeClassifiers();
    classified_.resize(parts_.size());
    for (std::size_t p = 0; p < parts_.size(); ++p) classified_[p] = own_[p] != nullptr;
    staging_.resize(static_cast<std::size_t>(chunkSectors_) * sectorSize_);
    for (std::size_t p = 0; p < parts_.size(); ++p) stagingClaims_[p].resize(chunkSectors_);
    if (reader_.handle) reader_.handle->AdviseSequential();
    // On a cached image reading is the kernel's copy, which two readers share
    // when there are threads to spare; a disk sees them as one stream.
    const unsigned readers = threads >= 4 ? 2 : 1;
    // A thread the system refuses is one fewer: without any reader, Take
    // reads each chunk itself.
    try {
        for (unsigned i = 0; i < readers; ++i) readers_.emplace_back([this] { ReadLoop(); });
        for (unsigned i = 1; i < threads; ++i) {
            workers_.emplace_back([this, c = MakeClassifiers()]() mutable { ClassifyLoop(std::move(c)); });
        }
    } catch (const std::system_error&) {
    }
}

SweepPipeline::~SweepPipeline() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    readerWake_.notify_all();
    workWake_.notify_all();
    readyWake_.notify_all();
    for (std::thread& reader : readers_) reader.join();
    for (std::thread& worker : workers_) worker.join();
}

SweepPipeline::Classifiers SweepPipeline::MakeClassifiers() const {
    Classifiers classifiers;
    for (ISweepConsumer* part : parts_) classifiers.push_back(part->MakeClassifier());
    return classifiers;
}

void SweepPipeline::Queue(std::uint64_t runId, Range sectors) {
    if (sectors.size == 0) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        runs_.push_back({runId, sectors.pos, sectors.End()});
    }
    readerWake_.notify_one();
}

std::uint64_t SweepPipeline::CapacitySectors() const { return blockSectors_ * blocks_.size(); }

void SweepPipeline::ReadLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        readerWake_.wait(lock, [&] { return stop_ || (inFlight_ < blocks_.size() && !runs_.empty()); });
        if (stop_) return;
        Run& run = runs_.front();
        // Blocks end on multiples of the block size (aligned reads); a first
        // piece shorter than a chunk joins the next block, so a chunk never
        // spans more than two blocks.
        std::uint64_t n = blockSectors_ - run.next % blockSectors_;
        if (n < chunkSectors_) n += blockSectors_;
        n = std::min(n, run.end - run.next);
        Block& block = At(inFlight_);
        ++inFlight_;
        block.run = run.id;
        block.first = run.next;
        block.count = n;
        block.got = 0;
        block.state = State::kReading;
        run.next += n;
        if (run.next >= run.end) runs_.pop_front();
        lock.unlock();
        const std::uint64_t got = ReadBlock(block.first, n, block.bytes.get());
        lock.lock();
        block.got = got;
        block.state = State::kRead;
        workWake_.notify_one();
        readyWake_.notify_all();
    }
}

std::uint64_t SweepPipeline::ReadBlock(std::uint64_t first, std::uint64_t count, unsigned char* out) {
    // ReadSectors' checks and counting, in one read of the whole block.
    if (!reader_.handle || count > reader_.sectorCount || first > reader_.sectorCount - count ||
        first > UINT64_MAX / sectorSize_)
        return 0;
    const std::uint64_t total = count * sectorSize_;
    std::uint64_t done = 0;
    while (done < total) {
        std::size_t got = 0;
        const int error = reader_.handle->ReadAt(first * sectorSize_ + done, out + done,
                                                 static_cast<std::size_t>(total - done), &got);
        done += got;
        if (error != 0 || got == 0) break;
    }
    return done / sectorSize_;
}

void SweepPipeline::ClassifyBlock(Block& block, Classifiers& classifiers) const {
    const SweepBlock view{ByteView(block.bytes.get(), static_cast<std::size_t>(block.got * sectorSize_)), block.first,
                          sectorSize_};
    for (std::size_t p = 0; p < parts_.size(); ++p)
        if (classifiers[p]) classifiers[p]->Classify(view, block.claims[p].data());
}

void SweepPipeline::ClassifyLoop(Classifiers classifiers) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        Block* found = nullptr;
        workWake_.wait(lock, [&] {
            if (stop_) return true;
            for (std::size_t k = 0; k < inFlight_ && found == nullptr; ++k)
                if (At(k).state == State::kRead) found = &At(k);
            return found != nullptr;
        });
        if (stop_) return;
        found->state = State::kClassifying;
        lock.unlock();
        ClassifyBlock(*found, classifiers);
        lock.lock();
        found->state = State::kReady;
        readyWake_.notify_all();
    }
}

bool SweepPipeline::AwaitReady(std::unique_lock<std::mutex>& lock, std::size_t k) {
    while (true) {
        if (k >= inFlight_) {
            // Nothing more is coming for it.
            if (runs_.empty()) return false;
            readerWake_.notify_one();
            readyWake_.wait(lock);
            continue;
        }
        Block& block = At(k);
        if (block.state == State::kReady) return true;
        if (block.state == State::kRead) {
            block.state = State::kClassifying;
            lock.unlock();
            ClassifyBlock(block, own_);
            lock.lock();
            block.state = State::kReady;
            readyWake_.notify_all();
            return true;
        }
        readyWake_.wait(lock);
    }
}

void SweepPipeline::ReleaseHead(std::unique_lock<std::mutex>& lock) {
    Block& block = At(0);
    // A block still being read or classified is let go once that is over.
    readyWake_.wait(lock, [&] { return block.state != State::kReading && block.state != State::kClassifying; });
    block.state = State::kFree;
    head_ = (head_ + 1) % blocks_.size();
    --inFlight_;
    readerWake_.notify_one();
}

SweepPipeline::Chunk SweepPipeline::ReadDirect(std::uint64_t first, std::uint32_t count) {
    Chunk chunk;
    std::int32_t got = 0;
    (void)ReadSectors(reader_, first, static_cast<std::int32_t>(count), static_cast<std::int32_t>(sectorSize_),
                      staging_.data(), &got);
    chunk.bytes = staging_.data();
    chunk.got = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    const SweepBlock view{ByteView(staging_.data(), static_cast<std::size_t>(chunk.got) * sectorSize_), first,
                          sectorSize_};
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        if (!own_[p]) continue;
        own_[p]->Classify(view, stagingClaims_[p].data());
        chunk.claims[p] = stagingClaims_[p].data();
    }
    return chunk;
}

void SweepPipeline::FillHeld(Chunk* chunk) {
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        held_[p].clear();
        chunk->held[p] = &held_[p];
    }
    // The blocks an end search is likely to reach; one that reads further
    // reads from the disk (the same bytes).
    for (std::size_t k = 0; k < inFlight_ && k < kMaxHeldBlocks; ++k) {
        const Block& block = At(k);
        if (block.state != State::kReady) break;
        if (block.got == 0) continue;
        for (std::size_t p = 0; p < parts_.size(); ++p)
            held_[p].push_back({block.bytes.get(), classified_[p] ? block.claims[p].data() : nullptr, block.first,
                                block.got});
    }
}

SweepPipeline::Chunk SweepPipeline::Take(std::uint64_t runId, std::uint64_t first, std::uint32_t count) {
    if (readers_.empty()) {
        Chunk chunk = ReadDirect(first, count);
        std::lock_guard<std::mutex> guard(mutex_);
        FillHeld(&chunk);
        return chunk;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A reader behind the chunk jumps to it; what lies before it is let go.
    while (!runs_.empty() && runs_.front().id < runId) runs_.pop_front();
    if (!runs_.empty() && runs_.front().id == runId && runs_.front().next < first) {
        runs_.front().next = first;
        if (runs_.front().next >= runs_.front().end) runs_.pop_front();
    }
    while (inFlight_ > 0) {
        const Block& head = At(0);
        if (head.run > runId || (head.run == runId && head.first + head.count > first)) break;
        ReleaseHead(lock);
    }

    Chunk chunk;
    const std::uint64_t end = first + count;
    std::uint64_t at = first;
    std::size_t k = 0;
    bool whole = true;
    // The chunk from the blocks that hold it, when they hold all of it.
    while (at < end) {
        if (!AwaitReady(lock, k)) {
            whole = false;
            break;
        }
        const Block& block = At(k);
        if (block.run != runId || block.first > at || at >= block.first + block.got) {
            whole = false;
            break;
        }
        const std::uint64_t offset = at - block.first;
        const std::uint64_t n = std::min(end, block.first + block.got) - at;
        if (at == first && at + n == end) {
            // In one block: no copy.
            chunk.bytes = block.bytes.get() + offset * sectorSize_;
            for (std::size_t p = 0; p < parts_.size(); ++p)
                if (classified_[p]) chunk.claims[p] = block.claims[p].data() + offset;
        } else {
            std::memcpy(staging_.data() + (at - first) * sectorSize_, block.bytes.get() + offset * sectorSize_,
                        static_cast<std::size_t>(n * sectorSize_));
            for (std::size_t p = 0; p < parts_.size(); ++p) {
                if (!classified_[p]) continue;
                std::memcpy(stagingClaims_[p].data() + (at - first), block.claims[p].data() + offset,
                            static_cast<std::size_t>(n));
                chunk.claims[p] = stagingClaims_[p].data();
            }
            chunk.bytes = staging_.data();
        }
        at += n;
        if (at < end && block.got < block.count) {
            // The block's read failed before the chunk's end.
            whole = false;
            break;
        }
        ++k;
    }
    if (!whole) {
        // A read failed inside the chunk: read it as one piece, as a sweep
        // without read-ahead does, so a failed sector cuts it the same way.
        lock.unlock();
        chunk = ReadDirect(first, count);
        lock.lock();
    } else {
        chunk.got = count;
    }
    FillHeld(&chunk);
    return chunk;
}

}  // namespace sl
