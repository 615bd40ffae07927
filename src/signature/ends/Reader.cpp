// The bounded readers the structure walks read through.

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Range.h"
#include "signature/SignatureInternal.h"
#include "signature/ends/ContextReader.h"
#include "signature/ends/Walks.h"

namespace sl::signature::ends {
namespace {

// Gives the structure walks access by offset to bytes in memory or to sectors on disk, refusing
// any request that passes a fixed limit. The integer helpers read a small array through ReadArray
// and then assemble the value, so a failed Read returns false and leaves the caller's output as it
// was. MemoryReader copies straight from its bytes. ContextReader counts offsets from the carve's
// start sector, splits each request at block borders and takes the blocks from Fetch, which keeps
// recent ones so that nearby small reads share one disk read.
template <std::size_t N>
bool ReadArray(ByteReader& reader, std::uint64_t offset, std::array<unsigned char, N>* bytes) {
    return reader.Read(offset, *bytes);
}

}  // namespace

bool ByteReader::U8(std::uint64_t offset, std::uint8_t* v) {
    std::array<unsigned char, 1> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = b[0];
    return true;
}

bool ByteReader::U16Be(std::uint64_t offset, std::uint16_t* v) {
    std::array<unsigned char, 2> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool ByteReader::U16Le(std::uint64_t offset, std::uint16_t* v) {
    std::array<unsigned char, 2> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = static_cast<std::uint16_t>(b[1] << 8 | b[0]);
    return true;
}

bool ByteReader::U32Be(std::uint64_t offset, std::uint32_t* v) {
    std::array<unsigned char, 4> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = ByteView(b.data(), b.size()).U32Be(0);
    return true;
}

bool ByteReader::U32Le(std::uint64_t offset, std::uint32_t* v) {
    std::array<unsigned char, 4> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = ByteView(b.data(), b.size()).U32(0);
    return true;
}

bool ByteReader::U64Le(std::uint64_t offset, std::uint64_t* v) {
    std::array<unsigned char, 8> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = ByteView(b.data(), b.size()).U64(0);
    return true;
}

bool ByteReader::U64Be(std::uint64_t offset, std::uint64_t* v) {
    std::array<unsigned char, 8> b{};
    if (!ReadArray(*this, offset, &b)) return false;
    *v = ByteView(b.data(), b.size()).U64Be(0);
    return true;
}

// Tests the half-open range from..to in steps of up to 512 bytes. An empty or reversed range is
// true, and a failed read gives false just as a nonzero byte does, so false alone does not prove
// that data is there.
bool ByteReader::AllZero(std::uint64_t from, std::uint64_t to) {
    std::array<unsigned char, 512> b{};
    while (from < to) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), to - from));
        if (!Read(from, std::span(b.data(), n))) return false;
        if (std::any_of(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), [](unsigned char c) { return c; }))
            return false;
        from += n;
    }
    return true;
}

bool MemoryReader::Read(std::uint64_t offset, std::span<unsigned char> out) {
    // The offset is compared first so that limit_ - offset cannot wrap, and offset + size, which
    // could overflow, is never formed.
    if (offset > limit_ || out.size() > limit_ - offset) return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

ContextReader::ContextReader(SignatureContext& context, std::uint64_t budget) : context_(context) {
    const std::uint32_t s = context.sectorSize;
    if (s == 0 || context.reader == nullptr || context.startSector >= context.reader->sectorCount) return;
    const std::uint64_t sectorsLeft = context.reader->sectorCount - context.startSector;
    // Both products and sums saturate at UINT64_MAX instead of wrapping to a small limit. With
    // 512-byte sectors and a budget of 1000, the limit is 1512 unless the disk ends sooner.
    const std::uint64_t targetBytes = sectorsLeft > UINT64_MAX / s ? UINT64_MAX : sectorsLeft * s;
    // The budget counts the bytes after the first sector, as for the chunked read.
    const std::uint64_t budgetBytes = budget > UINT64_MAX - s ? UINT64_MAX : budget + s;
    limit_ = std::min(targetBytes, budgetBytes);
    // Blocks are whole sectors: kBlockBytes rounded down to a multiple of s, or one sector when s
    // is larger than that.
    blockBytes_ = std::max<std::uint64_t>(s, kBlockBytes / s * s);
}

bool ContextReader::Read(std::uint64_t offset, std::span<unsigned char> out) {
    if (offset > limit_ || out.size() > limit_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        // The block is copied from before the next Fetch, which may reuse its buffer. A failure in
        // a later block leaves the front of out already written.
        Block* block = Fetch(at / blockBytes_);
        if (block == nullptr) return false;
        const auto within = static_cast<std::size_t>(at - block->index * blockBytes_);
        if (within >= block->bytes) return false;
        const std::size_t n = std::min(out.size() - done, block->bytes - within);
        std::memcpy(out.data() + done, block->data.get() + within, n);
        done += n;
    }
    return true;
}

ContextReader::Block* ContextReader::Fetch(std::uint64_t index) {
    for (auto& block : blocks_)
        if (block.valid && block.index == index) {
            block.used = ++clock_;
            return &block;
        }
    Block* victim = &blocks_[0];
    // Each use stamps a block from the growing clock_, so the smallest stamp marks the one
    // untouched longest.
    for (auto& block : blocks_)
        if (!block.valid || block.used < victim->used) victim = &block;
    const std::uint32_t s = context_.sectorSize;
    const std::uint64_t firstByte = index * blockBytes_;
    if (firstByte >= limit_) return nullptr;
    // The last block is cut at the limit, rounded up to a whole sector: 1512 bytes left with
    // 512-byte sectors become 1536.
    const std::uint64_t bytes = std::min(blockBytes_, (limit_ - firstByte + s - 1) / s * s);
    if (!victim->data) victim->data.reset(new unsigned char[static_cast<std::size_t>(blockBytes_)]);
    std::uint64_t sector = 0;
    if (!CheckedAdd(context_.startSector, firstByte / s, &sector)) return nullptr;
    const auto count = static_cast<std::uint32_t>(bytes / s);
    if (!ReadDiskSectors(context_, sector, count, std::span(victim->data.get(), static_cast<std::size_t>(bytes)))) {
        // The failed read may have overwritten part of the buffer, so its old index must no longer
        // match.
        victim->valid = false;
        return nullptr;
    }
    bytesRead_ += bytes;
    victim->valid = true;
    victim->index = index;
    victim->bytes = static_cast<std::size_t>(bytes);
    victim->used = ++clock_;
    return victim;
}

}  // namespace sl::signature::ends
