#pragma once
// Tests that tell FAT directory sectors from other data: the quick engine
// uses them to skip garbage entries, the formatted and deep scans to find
// folders in raw sectors.

#include <cstddef>

#include "platform/ByteView.h"

namespace sl {

inline constexpr std::size_t kFatDirEntryBytes = 32;

// The "." and ".." entries that open every folder but the root: entry 0 and
// entry 1 of entries (at least 64 bytes; fewer answer false).
bool IsFolderStartSector(ByteView entries);
bool IsFolderStartSector(const unsigned char* bytes, std::size_t length);

// Whether a 32-byte entry looks like a real directory entry (short, long-name
// or volume label). next is the entry after it (empty at the end of the
// buffer); an entry opening a folder start counts as plausible.
bool IsPlausibleDirEntry(ByteView entry, ByteView next);

// Whether a sector holds directory entries only, up to its end or to a
// terminating entry followed by zeros.
bool IsDirectorySector(const unsigned char* bytes, std::size_t length);

}  // namespace sl
