/*
 * Checks the overflow handling of 64-bit sums, products and half-open ranges near the top of the
 * number space.
 */
#include "platform/Range.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

constexpr std::uint64_t kTop = UINT64_MAX;

TEST(RangeTest, ArithmeticFailsOrSaturatesAtTheTop) {
    std::uint64_t out = 7;
    EXPECT_FALSE(CheckedAdd(kTop, 1, &out));
    // A failed sum leaves the output alone.
    EXPECT_EQ(out, 7u);
    EXPECT_TRUE(CheckedAdd(kTop - 1, 1, &out));
    EXPECT_EQ(out, kTop);
    // 2^32 times 2^32 is 2^64, one too many for 64 bits; 2^31 times 2^32 still fits.
    EXPECT_FALSE(CheckedMul(std::uint64_t{1} << 32, std::uint64_t{1} << 32, &out));
    EXPECT_TRUE(CheckedMul(std::uint64_t{1} << 31, std::uint64_t{1} << 32, &out));
    EXPECT_EQ(out, std::uint64_t{1} << 63);
    EXPECT_EQ(SaturatingAdd(kTop - 2, 5), kTop);
    EXPECT_EQ(SaturatingAdd(2, 5), 7u);
}

TEST(RangeTest, EndNeverWraps) {
    // Just 3 of the 10 units fit before the top, so the size is cut to 3.
    EXPECT_EQ(Range::Clamped(kTop - 3, 10), (Range{kTop - 3, 3}));
    EXPECT_EQ(Range::Clamped(kTop - 3, 10).End(), kTop);
    Range range;
    EXPECT_FALSE(Range::Make(kTop, 1, &range));
    EXPECT_TRUE(Range::Make(kTop, 0, &range));
}

TEST(RangeTest, PartsAndPositions) {
    const Range r{100, 10};
    struct Case {
        std::uint64_t offset;
        bool inside;
    } cases[] = {{0, true}, {9, true}, {10, false}, {kTop, false}};
    for (const auto& c : cases) {
        std::uint64_t unit = 0;
        EXPECT_EQ(r.At(c.offset, &unit), c.inside) << c.offset;
        if (c.inside) EXPECT_EQ(unit, 100 + c.offset);
        // For the offset kTop the sum wraps to 99, just below the range, so it is still outside.
        EXPECT_EQ(r.Contains(100 + c.offset), c.inside) << c.offset;
    }
    EXPECT_FALSE(r.Contains(99));
    // 105 to 205 overlaps 100 to 110 in 5 units.
    EXPECT_EQ(r.Intersect({105, 100}), (Range{105, 5}));
    EXPECT_TRUE(r.Intersect({110, 5}).Empty());
    EXPECT_EQ(r.EndingBy(104), (Range{100, 4}));
    EXPECT_EQ(r.EndingBy(1000), r);
    EXPECT_TRUE(r.EndingBy(100).Empty());
    EXPECT_TRUE(r.EndingBy(50).Empty());
}

}  // namespace
}  // namespace sl
