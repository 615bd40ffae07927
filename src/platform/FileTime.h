#pragma once
// FILETIME values: 100-nanosecond ticks since 1601-01-01. FAT times are kept
// as local-time FILETIMEs (calendar fields taken as they are), NTFS times as
// found on disk.

#include <cstdint>
#include <string>

namespace sl {

inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;
// 1970-01-01 as a FILETIME.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000ULL;

struct CalendarTime {
    int year = 1601;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Calendar fields to a FILETIME, without any time-zone conversion; false when
// a field is out of range (the FILETIME is then left alone).
bool CalendarToFileTime(const CalendarTime& time, std::uint64_t* fileTime);
// And back.
CalendarTime FileTimeToCalendar(std::uint64_t fileTime);

std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);
// Seconds and nanoseconds since 1970 (negative before it).
void FileTimeToUnix(std::uint64_t fileTime, std::int64_t* seconds, std::int64_t* nanoseconds);

// "%d-%d-%d %02d:%02d:%02d": year, month, day, hour, minute, second.
std::string FileTimeText(std::uint64_t fileTime);

// The current local time as calendar fields.
CalendarTime LocalNow();

}  // namespace sl
