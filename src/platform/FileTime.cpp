/*
 * Converts between calendar fields, Unix times and FILETIME ticks by way of whole day numbers.
 * CalendarToFileTime checks its fields, then DaysFromCivil gives a day count that is shifted to
 * start in 1601. FileTimeToCalendar undoes the shift and hands the day number to CivilFromDays. No
 * time zone enters these conversions; LocalNow alone asks the system for local time.
 */
#include "platform/FileTime.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

namespace sl {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its end. 1970-01-01 is handled as month 10 of 1969.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are moved down first to land in the right
    // 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day of the era before dividing by 365; otherwise they would
    // add up to an extra year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(y + (m <= 2));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 1601-01-01 counted from 1970-01-01.
constexpr std::int64_t kDays1601 = -134774;

}  // namespace

bool CalendarToFileTime(const CalendarTime& t, std::uint64_t* fileTime) {
    // The month is checked before the day because DaysInMonth indexes its table with it.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999) {
        return false;
    }
    const std::int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
                              kDays1601;
    const std::int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    *fileTime = static_cast<std::uint64_t>(seconds) * kFileTimeTicksPerSecond +
                static_cast<std::uint64_t>(t.millisecond) * 10'000;
    return true;
}

CalendarTime FileTimeToCalendar(std::uint64_t fileTime) {
    CalendarTime t;
    // The unsigned division covers the full range of the argument. Ticks below a millisecond are
    // lost in the result.
    const std::uint64_t totalSeconds = fileTime / kFileTimeTicksPerSecond;
    const auto days = static_cast<std::int64_t>(totalSeconds / 86400);
    const auto rest = static_cast<int>(totalSeconds % 86400);
    CivilFromDays(days + kDays1601, &t.year, &t.month, &t.day);
    t.hour = rest / 3600;
    t.minute = rest / 60 % 60;
    t.second = rest % 60;
    t.millisecond = static_cast<int>(fileTime % kFileTimeTicksPerSecond / 10'000);
    return t;
}

std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    const std::int64_t ticks = seconds * static_cast<std::int64_t>(kFileTimeTicksPerSecond) + nanoseconds / 100;
    const std::int64_t base = static_cast<std::int64_t>(kFileTimeUnixEpoch);
    // Times before 1601 have no FILETIME and become 0.
    return ticks < -base ? 0 : static_cast<std::uint64_t>(ticks + base);
}

void FileTimeToUnix(std::uint64_t fileTime, std::int64_t* seconds, std::int64_t* nanoseconds) {
    // Values above INT64_MAX are capped, since the subtraction is done in signed numbers.
    const std::uint64_t clamped = fileTime > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : fileTime;
    const std::int64_t ticks = static_cast<std::int64_t>(clamped) - static_cast<std::int64_t>(kFileTimeUnixEpoch);
    const auto perSecond = static_cast<std::int64_t>(kFileTimeTicksPerSecond);
    std::int64_t s = ticks / perSecond;
    std::int64_t rem = ticks % perSecond;
    // Keeps the nanoseconds non-negative before 1970: one tick earlier gives -1 second and
    // 999999900 nanoseconds.
    if (rem < 0) {
        rem += perSecond;
        --s;
    }
    *seconds = s;
    *nanoseconds = rem * 100;
}

std::string FileTimeText(std::uint64_t fileTime) {
    const CalendarTime t = FileTimeToCalendar(fileTime);
    // Month and day are not padded, so 0 gives "1601-1-1 00:00:00".
    return fmt::format("{}-{}-{} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

CalendarTime LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    CalendarTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    return t;
}

}  // namespace sl
