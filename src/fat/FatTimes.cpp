/*
 * Unpacks the bit fields of FAT dates and times into calendar fields; the three entry readers only
 * pick the offsets, and CalendarToFileTime decides validity.
 */
#include "fat/FatTimes.h"

#include "platform/FileTime.h"

namespace sl {

bool FatDateTimeToFileTime(std::uint16_t date, std::uint16_t time, int extraMilliseconds, std::uint64_t* fileTime) {
    CalendarTime t;
    // Date 0x5A21 gives day 1, month 1 and year 1980 + 45 = 2025.
    t.day = date & 0x1F;
    t.month = (date >> 5) & 0x0F;
    t.year = 1980 + (date >> 9);
    t.hour = time >> 11;
    t.minute = (time >> 5) & 0x3F;
    // The largest fine value, 199, arrives as 1990 ms and adds 1 second and 990 ms.
    t.second = 2 * (time & 0x1F) + extraMilliseconds / 1000;
    t.millisecond = extraMilliseconds % 1000;
    return CalendarToFileTime(t, fileTime);
}

bool FatCreationTime(ByteView entry, std::uint64_t* fileTime) {
    // The fine field counts 10 ms units on top of the two-second time.
    const int centiseconds = entry.U8(13) <= 199 ? entry.U8(13) : 0;
    return FatDateTimeToFileTime(entry.U16(16), entry.U16(14), centiseconds * 10, fileTime);
}

bool FatAccessTime(ByteView entry, std::uint64_t* fileTime) {
    return FatDateTimeToFileTime(entry.U16(18), 0, 0, fileTime);
}

bool FatWriteTime(ByteView entry, std::uint64_t* fileTime) {
    return FatDateTimeToFileTime(entry.U16(24), entry.U16(22), 0, fileTime);
}

}  // namespace sl
