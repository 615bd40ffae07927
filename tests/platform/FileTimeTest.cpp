/*
 * Checks the conversions between calendar dates, 64-bit file times counted from 1601, and Unix
 * seconds with nanoseconds.
 */
#include <gtest/gtest.h>

#include "platform/FileTime.h"

namespace sl {
namespace {

TEST(FileTime, CalendarRoundTripsAndKnownValues) {
    std::uint64_t ft = 0;
    ASSERT_TRUE(CalendarToFileTime({1970, 1, 1, 0, 0, 0, 0}, &ft));
    EXPECT_EQ(ft, kFileTimeUnixEpoch);
    ASSERT_TRUE(CalendarToFileTime({1601, 1, 1, 0, 0, 0, 0}, &ft));
    EXPECT_EQ(ft, 0u);
    ASSERT_TRUE(CalendarToFileTime({2024, 2, 29, 10, 7, 58, 500}, &ft));
    const CalendarTime t = FileTimeToCalendar(ft);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.millisecond, 500);
    // The text pads the time but not month and day, and drops the 500 milliseconds.
    EXPECT_EQ(FileTimeText(ft), "2024-2-29 10:07:58");
}

TEST(FileTime, RejectsImpossibleDates) {
    std::uint64_t ft = 42;
    // 2023 is no leap year, so 29 February fails here though it passed for 2024.
    EXPECT_FALSE(CalendarToFileTime({2023, 2, 29, 0, 0, 0, 0}, &ft));
    EXPECT_FALSE(CalendarToFileTime({2023, 13, 1, 0, 0, 0, 0}, &ft));
    EXPECT_FALSE(CalendarToFileTime({2023, 1, 1, 24, 0, 0, 0}, &ft));
    EXPECT_FALSE(CalendarToFileTime({1600, 1, 1, 0, 0, 0, 0}, &ft));
    // A refused date leaves the output as it was.
    EXPECT_EQ(ft, 42u);
}

TEST(FileTime, UnixConversionBothWays) {
    // File times tick in 100 ns, so a multiple of 100 survives the round trip exactly.
    const std::uint64_t ft = FileTimeFromUnix(1'700'000'000, 123'456'700);
    std::int64_t s = 0, ns = 0;
    FileTimeToUnix(ft, &s, &ns);
    EXPECT_EQ(s, 1'700'000'000);
    EXPECT_EQ(ns, 123'456'700);
    FileTimeToUnix(0, &s, &ns);  // 1601 lies before 1970
    EXPECT_EQ(s, -11'644'473'600);
    EXPECT_EQ(ns, 0);
    FileTimeToUnix(UINT64_MAX, &s, &ns);  // a wild value from a disk must not overflow
    EXPECT_GT(s, 0);
}

}  // namespace
}  // namespace sl
