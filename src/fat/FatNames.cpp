/*
 * Turns raw 32-byte directory entries into UTF-8 names. Long-name entries are added one by one to
 * a collector, which is read once the short entry behind them is reached. The short name is
 * decoded on its own and serves where the long name is missing or unusable.
 */
#include "fat/FatNames.h"

#include "core/FatLayout.h"
#include "platform/Text.h"

namespace sl {

namespace {

// Where a long-name entry keeps its 13 UTF-16 characters.
constexpr std::size_t kLongNameSlices[][2] = {{1, 5}, {14, 6}, {28, 2}};

}  // namespace

bool LongNameCollector::Add(ByteView entry) {
    std::u16string chunk;
    for (const auto& slice : kLongNameSlices) {
        for (std::size_t i = 0; i < slice[1]; ++i) chunk.push_back(static_cast<char16_t>(entry.U16(slice[0] + 2 * i)));
    }
    units_.insert(0, chunk);
    ++entries_;
    // The entry past the limit is still stored; the caller has to act on false, or the name goes
    // on growing.
    return entries_ <= kMaxEntries;
}

std::string LongNameCollector::Name() const {
    // A name that fills its last entry exactly has no NUL, so the whole text counts.
    std::size_t length = units_.find(u'\0');
    if (length == std::u16string::npos) length = units_.size();
    return Utf16ToUtf8(units_.data(), length);
}

std::string FatShortName(ByteView entry, bool isFolder) {
    auto trimmed = [&](std::size_t offset, std::size_t count) {
        std::string part;
        for (std::size_t i = 0; i < count; ++i) part.push_back(static_cast<char>(entry.U8(offset + i)));
        while (!part.empty() && part.back() == ' ') part.pop_back();
        return part;
    };
    std::string raw = trimmed(0, 8);
    if (!raw.empty()) {
        const auto first = static_cast<unsigned char>(raw[0]);
        // Both tests look at the byte as stored, so a 0x05 turned into 0xE5 is not then taken for
        // a deletion mark.
        if (first == kFatDeletedMark) raw[0] = '!';
        else if (first == 0x05) raw[0] = static_cast<char>(kFatDeletedMark);  // 0x05 stands for a real 0xE5
    }
    if (!isFolder && entry.U8(8) != ' ') {
        raw += '.';
        raw += trimmed(8, 3);
        while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    }
    for (char& c : raw) c = AsciiLower(c);
    return Cp437ToUtf8(raw);
}

bool IsFatDotEntry(ByteView entry, bool hasLongName) {
    // The patterns cover all 11 name bytes, so a name that merely begins with dots does not match.
    return !hasLongName && (entry.U8(fat::kAttributeOffset) & kFatAttrFolder) != 0 &&
           (entry.Matches(0, ".          ") || entry.Matches(0, "..         "));
}

std::string FatFoundName(const std::string& longName, ByteView entry, bool isFolder) {
    if (!longName.empty() && longName != "." && longName != "..") return longName;
    return FatShortName(entry, isFolder);
}

}  // namespace sl
