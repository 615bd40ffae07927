#pragma once
// A run of units (sectors, clusters or bytes) from pos on: extents, cluster
// runs, carved spans and image regions. Invariant: pos + size does not pass
// UINT64_MAX, so End() never wraps. Make refuses a range that would break it;
// the arithmetic below either fails (CheckedAdd) or stops at the top
// (SaturatingAdd), never wraps.

#include <cstdint>

namespace sl {

// a + b into *sum; false (and *sum untouched) when it would pass UINT64_MAX.
inline bool CheckedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t* sum) {
    if (a > UINT64_MAX - b) return false;
    *sum = a + b;
    return true;
}

// a * b into *product; false (and *product untouched) when it would pass UINT64_MAX.
inline bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t* product) {
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return false;
    *product = result;
    return true;
}

// a + b, or UINT64_MAX when that passes it.
constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct Range {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;

    static bool Make(std::uint64_t pos, std::uint64_t size, Range* range) {
        if (size > UINT64_MAX - pos) return false;
        *range = {pos, size};
        return true;
    }
    // [pos, pos + size) with the size cut so that the end stays representable.
    static constexpr Range Clamped(std::uint64_t pos, std::uint64_t size) {
        return {pos, size > UINT64_MAX - pos ? UINT64_MAX - pos : size};
    }
    constexpr std::uint64_t End() const { return pos + size; }
    constexpr bool Empty() const { return size == 0; }
    constexpr bool Contains(std::uint64_t at) const { return at >= pos && at - pos < size; }
    // The unit offset units into the range; false when offset is not inside.
    constexpr bool At(std::uint64_t offset, std::uint64_t* unit) const {
        if (offset >= size) return false;
        *unit = pos + offset;
        return true;
    }
    // The part of this range that also lies in other (empty when none).
    constexpr Range Intersect(const Range& other) const {
        const std::uint64_t start = pos > other.pos ? pos : other.pos;
        const std::uint64_t end = End() < other.End() ? End() : other.End();
        return end > start ? Range{start, end - start} : Range{start, 0};
    }
    // The part before end (all of it when it ends before end).
    constexpr Range EndingBy(std::uint64_t end) const {
        if (pos >= end) return {pos, 0};
        return {pos, end - pos < size ? end - pos : size};
    }
    constexpr bool operator==(const Range&) const = default;
};

}  // namespace sl
