// Walks of archives: gzip members through inflate, tar headers, the 7z
// start header.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "signature/ends/Walks.h"

namespace sl::signature::ends {
namespace {

constexpr std::size_t kInflateIn = 65536;
constexpr std::size_t kInflateOut = 65536;

struct Inflater {
    z_stream stream{};
    bool open = false;
    Inflater() { open = inflateInit2(&stream, 15 + 16) == Z_OK; }  // gzip wrapper, trailer checked
    ~Inflater() {
        if (open) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

// One member after another: zlib checks each header, the deflate data and
// the CRC and length in the trailer, and says where the member ended.
WalkEnd WalkGzip(ByteReader& reader) {
    Inflater inflater;
    if (!inflater.open) return Unknown();
    // Scratch only: left uninitialised, inflate writes before it reads.
    const std::unique_ptr<unsigned char[]> inBuffer(new unsigned char[kInflateIn]);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[kInflateOut]);
    const std::span<unsigned char> in(inBuffer.get(), kInflateIn);
    std::uint64_t inAt = 0;       // file offset of in[0]
    std::uint64_t memberEnd = 0;  // end of the last whole member
    z_stream& z = inflater.stream;
    z.avail_in = 0;
    for (;;) {
        if (z.avail_in == 0) {
            inAt += static_cast<std::uint64_t>(z.next_in != nullptr ? z.next_in - in.data() : 0);
            if (inAt >= reader.Limit()) break;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), reader.Limit() - inAt));
            if (!reader.Read(inAt, std::span(in.data(), n))) break;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(kInflateOut);
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            memberEnd = inAt + static_cast<std::uint64_t>(z.next_in - in.data());
            // Another member may follow directly.
            std::array<unsigned char, 3> next{};
            if (!reader.Read(memberEnd, next) || next[0] != 0x1F || next[1] != 0x8B || next[2] != 8) break;
            if (inflateReset(&z) != Z_OK) break;
            continue;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            if (memberEnd != 0) break;
            const std::uint64_t failedAt = inAt + static_cast<std::uint64_t>(z.next_in - in.data());
            return failedAt < kEarlyBytes ? Broken() : Unknown();
        }
        if (status == Z_BUF_ERROR && z.avail_in != 0) break;  // no progress possible
    }
    return memberEnd != 0 ? EndAt(memberEnd) : Unknown();
}

namespace {

constexpr std::uint64_t kTarBlock = 512;
constexpr std::uint64_t kTarRecord = 10240;  // the default blocking factor of 20

// An octal field, or the base-256 form GNU tar writes for large values.
bool TarNumber(ByteView field, std::uint64_t* value) {
    if (field.size() == 0) return false;
    std::uint64_t v = 0;
    if (field.U8(0) & 0x80) {
        if (field.U8(0) != 0x80) return false;  // negative
        for (std::size_t i = 1; i < field.size(); ++i) {
            if (v >> 56) return false;
            v = v << 8 | field.U8(i);
        }
        *value = v;
        return true;
    }
    std::size_t i = 0;
    while (i < field.size() && field.U8(i) == ' ') ++i;
    bool digits = false;
    for (; i < field.size(); ++i) {
        const unsigned char c = field.U8(i);
        if (c == 0 || c == ' ') break;
        if (c < '0' || c > '7' || (v >> 60)) return false;
        v = v * 8 + (c - '0');
        digits = true;
    }
    *value = v;
    return digits || field.U8(0) == 0;
}

}  // namespace

bool IsTarHeader(ByteView block) {
    if (block.size() < kTarBlock) return false;
    if (!block.Matches(257, "ustar")) return false;
    std::uint64_t stored = 0;
    if (!TarNumber(block.Sub(148, 8), &stored)) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block.U8(i);
    return sum == stored && block.U8(0) != 0;
}

WalkEnd WalkTar(ByteReader& reader) {
    std::array<unsigned char, kTarBlock> block{};
    std::uint64_t at = 0;
    for (;;) {
        if (!reader.Read(at, block)) return Unknown();
        const ByteView b(block.data(), block.size());
        if (std::all_of(block.begin(), block.end(), [](unsigned char c) { return c == 0; })) {
            if (at == 0) return Broken();
            // Two zero blocks close the archive; tar pads it with zeros to a
            // whole record.
            if (!reader.AllZero(at + kTarBlock, at + 2 * kTarBlock)) return Unknown();
            std::uint64_t end = at + 2 * kTarBlock;
            const std::uint64_t record = (end + kTarRecord - 1) / kTarRecord * kTarRecord;
            if (record <= reader.Limit() && reader.AllZero(end, record)) end = record;
            return EndAt(end);
        }
        if (!IsTarHeader(b)) return at == 0 ? Broken() : Unknown();
        std::uint64_t size = 0;
        if (!TarNumber(b.Sub(124, 12), &size)) return Unknown();
        const unsigned char kind = block[156];
        // Links, devices, folders and FIFOs carry no data whatever their size field says.
        if (kind >= '1' && kind <= '6') size = 0;
        const std::uint64_t data = (size + kTarBlock - 1) / kTarBlock * kTarBlock;
        if (data > reader.Limit() || at + kTarBlock > reader.Limit() - data) return Unknown();
        at += kTarBlock + data;
    }
}

WalkEnd WalkSevenZip(ByteReader& reader) {
    std::array<unsigned char, 32> h{};
    if (!reader.Read(0, h)) return Unknown();
    const ByteView b(h.data(), h.size());
    const auto crc = static_cast<std::uint32_t>(crc32(0, h.data() + 12, 20));
    if (crc != b.U32(8)) return Broken();
    const std::uint64_t offset = b.U64(12);
    const std::uint64_t size = b.U64(20);
    if (size == 0) return Unknown();
    const std::uint64_t limit = reader.Limit();
    if (offset > limit || size > limit - offset || 32 > limit - offset - size) return Unknown();
    return EndAt(32 + offset + size);
}

}  // namespace sl::signature::ends
