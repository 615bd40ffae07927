#pragma once
// Names of FAT directory entries: long names gathered from the 0x0F entries
// in front of a short entry, and 8.3 short names (code page 437, lowered).

#include <cstdint>
#include <string>

#include "platform/ByteView.h"

namespace sl {

inline constexpr std::uint8_t kFatAttrReadOnly = 0x01;
inline constexpr std::uint8_t kFatAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kFatAttrFolder = 0x10;
inline constexpr std::uint8_t kFatAttrArchive = 0x20;
inline constexpr std::uint8_t kFatAttrLongName = 0x0F;
inline constexpr std::uint8_t kFatDeletedMark = 0xE5;
inline constexpr std::size_t kFatEntryBytes = 32;

// Collects long-name entries backwards: each entry's 13 characters go in
// front of those collected before it.
class LongNameCollector {
public:
    // A long name needs at most 20 entries (255 characters).
    static constexpr int kMaxEntries = 20;

    void Reset() {
        units_.clear();
        entries_ = 0;
    }
    // False once more entries are collected than any long name has.
    bool Add(ByteView entry);
    bool Empty() const { return entries_ == 0; }
    // The collected name as UTF-8, up to its first NUL ("" when none).
    std::string Name() const;

private:
    std::u16string units_;
    int entries_ = 0;
};

// The 8.3 name of a short entry: trailing spaces dropped, "." and the
// extension for files, ASCII letters lowered, a deleted entry's first byte
// shown as "!".
std::string FatShortName(ByteView entry, bool isFolder);

// A folder's own "." or ".." entry: a short entry named so, without a long
// name in front of it.
bool IsFatDotEntry(ByteView entry, bool hasLongName);

// The name a found entry is listed under: its long name, else its short
// name. A long name that is only "." or ".." (a damaged or hostile entry)
// gives way to the short name, so the file is not taken for a dot entry.
std::string FatFoundName(const std::string& longName, ByteView entry, bool isFolder);

}  // namespace sl
