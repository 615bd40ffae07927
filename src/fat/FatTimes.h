#pragma once
// The three time stamps of a FAT directory entry as local-time FILETIMEs
// (the calendar fields as stored, no time-zone conversion). Each is false
// when its fields do not form a valid time.

#include <cstdint>

#include "platform/ByteView.h"

namespace sl {

// Creation: date at 16, time at 14, 10-millisecond units (0..199) at 13.
bool FatCreationTime(ByteView entry, std::uint64_t* fileTime);
// Last access: the date at 18 only, at 00:00.
bool FatAccessTime(ByteView entry, std::uint64_t* fileTime);
// Last write: date at 24, time at 22.
bool FatWriteTime(ByteView entry, std::uint64_t* fileTime);

// A FAT date and time (two-second resolution) plus extra milliseconds.
bool FatDateTimeToFileTime(std::uint16_t date, std::uint16_t time, int extraMilliseconds, std::uint64_t* fileTime);

}  // namespace sl
