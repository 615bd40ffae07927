/*
 * Turns a folder's raw bytes into decoded file entry sets, and a first cluster into the clusters
 * and bytes of its data. The parser tries a 32-byte slot as the start of a set, accepts it on
 * shape and checksum, then decodes name, times and stream fields. The first cluster, length and
 * no-FAT flag it yields are the inputs ChainClusters and ReadChain need. Both go through the
 * caller's ExfatVolumeReader, and following a cleared chain also asks it which clusters are in
 * use, so its bitmap should be loaded before that.
 */
#include "exfat/ExfatEntries.h"

#include <algorithm>
#include <unordered_set>

#include "exfat/ExfatLayout.h"
#include "exfat/ExfatVolume.h"
#include "platform/FileTime.h"
#include "platform/Text.h"

namespace sl {

namespace {

using namespace exfat;

// A name has at most 255 units in 17 name entries.
constexpr std::size_t kMaxSecondaries = 18;

}  // namespace

std::uint16_t ExfatSetChecksum(ByteView set, std::size_t entryCount) {
    std::uint16_t sum = 0;
    const std::size_t bytes = entryCount * kEntryBytes;
    for (std::size_t i = 0; i < bytes && i < set.size(); ++i) {
        // The stored checksum sits inside the bytes it covers, so its own two bytes are left out
        // of the sum.
        if (i == kSetChecksumOffset || i == kSetChecksumOffset + 1) continue;
        std::uint8_t b = set.U8(i);
        if (i % kEntryBytes == 0) b |= kInUse;
        // Rotates the 16-bit sum right by one, then adds the byte. A deleted file entry starts
        // with 0x05, taken as 0x85, so sum is 0x0085; a next byte of 0x02 gives 0x8000 + 0x42 +
        // 0x02 = 0x8044.
        sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

bool ExfatTimeToFileTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset, std::uint64_t* fileTime) {
    CalendarTime t;
    // Seconds are stored halved in five bits, so the field can reach 62; the range check below
    // turns such values away.
    t.second = static_cast<int>(timestamp & 0x1F) * 2;
    t.minute = static_cast<int>(timestamp >> 5 & 0x3F);
    t.hour = static_cast<int>(timestamp >> 11 & 0x1F);
    t.day = static_cast<int>(timestamp >> 16 & 0x1F);
    t.month = static_cast<int>(timestamp >> 21 & 0x0F);
    t.year = 1980 + static_cast<int>(timestamp >> 25);
    // The count adds up to 1.99 seconds, restoring the odd second: 150 adds one second and 500
    // milliseconds. Values from 200 up are ignored and the time is kept without them.
    if (tenMs < 200) {
        t.second += tenMs / 100;
        t.millisecond = (tenMs % 100) * 10;
    }
    if (t.second > 59 || t.minute > 59 || t.hour > 23) return false;
    std::uint64_t local = 0;
    if (!CalendarToFileTime(t, &local)) return false;
    if ((utcOffset & 0x80) != 0) {
        // Seven-bit two's complement, in quarters of an hour east of UTC.
        const int quarters = (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
        // Local time is ahead of UTC by the offset, so the shift is subtracted. Byte 0x84 means 4
        // quarters, one hour taken off; 0xFC gives 124 - 128 = -4, one hour added.
        const std::int64_t shift = static_cast<std::int64_t>(quarters) * 15 * 60 * static_cast<std::int64_t>(kFileTimeTicksPerSecond);
        // Guards the unsigned result: an eastern offset larger than the time itself would wrap
        // below zero.
        if (shift > 0 && static_cast<std::uint64_t>(shift) > local) return false;
        local = static_cast<std::uint64_t>(static_cast<std::int64_t>(local) - shift);
    }
    *fileTime = local;
    return true;
}

std::vector<ExfatEntrySet> ParseExfatEntrySets(ByteView folder) {
    std::vector<ExfatEntrySet> sets;
    const std::size_t entries = folder.size() / kEntryBytes;
    std::size_t i = 0;
    while (i < entries) {
        const std::size_t at = i * kEntryBytes;
        const std::uint8_t type = folder.U8(at);
        if (type == kEndOfDirectory) break;
        const std::size_t secondaries = folder.U8(at + kSecondaryCountOffset);
        // At least two secondaries are needed, the stream entry and one name entry. The last one
        // must also lie within the buffer: with 3 entries, a set of 2 secondaries fits at index 0
        // but not at index 1.
        if ((type | kInUse) != kTypeFile || secondaries < 2 || secondaries > kMaxSecondaries ||
            i + secondaries >= entries) {
            ++i;
            continue;
        }
        const ByteView set = folder.Sub(at, (secondaries + 1) * kEntryBytes);
        const ByteView stream = set.Sub(kEntryBytes, kEntryBytes);
        const bool inUse = (type & kInUse) != 0;
        // The secondaries must be what the file entry says, in the same state.
        bool shaped = (stream.U8(0) | kInUse) == kTypeStream && (stream.U8(0) & kInUse) == (type & kInUse);
        for (std::size_t s = 2; shaped && s <= secondaries; ++s) {
            const std::uint8_t t = set.U8(s * kEntryBytes);
            shaped = (t | kInUse) == kTypeName && (t & kInUse) == (type & kInUse);
        }
        // On a mismatch only one entry is passed over, not the claimed count, because that count
        // may be garbage and a good set may start among the entries it spans.
        if (!shaped || ExfatSetChecksum(set, secondaries + 1) != set.U16(kSetChecksumOffset)) {
            ++i;
            continue;
        }
        ExfatEntrySet found;
        found.offset = at;
        found.streamOffset = at + kEntryBytes;
        found.inUse = inUse;
        found.attributes = set.U16(kAttributesOffset);
        found.isFolder = (found.attributes & kAttrFolder) != 0;
        found.noFatChain = (stream.U8(kStreamFlagsOffset) & kFlagNoFatChain) != 0;
        found.firstCluster = stream.U32(kFirstClusterOffset);
        found.dataLength = stream.U64(kDataLengthOffset);
        found.validDataLength = stream.U64(kValidDataLengthOffset);
        // The stated name length is capped by the name entries present, so a set with 2
        // secondaries yields at most 15 units and the loop stays inside the set.
        const std::size_t nameUnits =
            std::min<std::size_t>(stream.U8(kNameLengthOffset), (secondaries - 1) * kNameUnitsPerEntry);
        std::u16string units;
        for (std::size_t u = 0; u < nameUnits; ++u) {
            // Entry 0 is the file and entry 1 the stream, so names start at entry 2: unit 17 is
            // unit 2 of entry 3.
            const std::size_t entry = 2 + u / kNameUnitsPerEntry;
            units.push_back(static_cast<char16_t>(
                set.U16(entry * kEntryBytes + kNameUnitsOffset + (u % kNameUnitsPerEntry) * 2)));
        }
        // A name stops at its first NUL whatever its length field says.
        const std::size_t nul = units.find(u'\0');
        if (nul != std::u16string::npos) units.resize(nul);
        found.name = Utf16ToUtf8(units.data(), units.size());
        std::uint64_t time = 0;
        if (ExfatTimeToFileTime(set.U32(kCreateTimeOffset), set.U8(kCreate10msOffset), set.U8(kCreateUtcOffsetOffset), &time)) found.creationTime = time;
        time = 0;
        if (ExfatTimeToFileTime(set.U32(kModifyTimeOffset), set.U8(kModify10msOffset), set.U8(kModifyUtcOffsetOffset), &time)) found.modifyTime = time;
        time = 0;
        // The access time has no 10-millisecond field, hence the 0; its precision stays at two
        // seconds.
        if (ExfatTimeToFileTime(set.U32(kAccessTimeOffset), 0, set.U8(kAccessUtcOffsetOffset), &time)) found.accessTime = time;
        if (!found.name.empty()) sets.push_back(std::move(found));
        // An accepted set is stepped over whole, even when its empty name kept it out of the
        // result.
        i += secondaries + 1;
    }
    return sets;
}

bool ChainClusters(ExfatVolumeReader& volume, std::uint32_t first, std::uint64_t length, bool noFatChain,
                   std::vector<std::uint32_t>* clusters) {
    clusters->clear();
    const ExfatVolume& v = volume.Volume();
    // An empty file has no valid first cluster, which is fine for length 0 and leaves the list
    // empty; with a length it is a failure.
    if (!v.IsDataCluster(first)) return length == 0;
    // The length is rounded up to whole clusters: 10000 bytes at 4096 per cluster want 3.
    const std::uint64_t clusterBytes = v.ClusterBytes();
    // Without a length, a chain is no longer than the heap.
    const std::uint64_t wanted = length != 0 ? (length + clusterBytes - 1) / clusterBytes : v.clusterCount;
    if (wanted > v.clusterCount) return false;
    if (noFatChain) {
        // The run must end within the heap, whose numbering starts at 2. The 64-bit sum keeps a
        // high first cluster from wrapping.
        if (first - 2ULL + wanted > v.clusterCount) return false;
        for (std::uint64_t i = 0; i < wanted; ++i) clusters->push_back(static_cast<std::uint32_t>(first + i));
        return true;
    }
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t cluster = first;
    while (clusters->size() < wanted) {
        // Leaving the heap or meeting a cluster twice ends the walk, so a looped FAT cannot hang
        // it. Clusters gathered so far stay in the list even when the result is false.
        if (!v.IsDataCluster(cluster) || !seen.insert(cluster).second) return length == 0 && !clusters->empty();
        clusters->push_back(cluster);
        const std::uint32_t next = volume.FatEntry(cluster);
        // An end mark before the length is covered means failure; without a length it is the
        // normal finish.
        if (next == kFatEnd) return length == 0 || clusters->size() >= wanted;
        if (next == kFatBad) return false;
        if (next != 0) {
            cluster = next;
            continue;
        }
        // A cleared entry: the data most likely goes on in the next free cluster.
        cluster = cluster + 1;
        while (v.IsDataCluster(cluster) && volume.InUse(cluster)) ++cluster;
    }
    return true;
}

void ReadChain(ExfatVolumeReader& volume, std::uint32_t first, std::uint64_t length, bool noFatChain,
               std::uint64_t maxBytes, std::vector<unsigned char>* out) {
    out->clear();
    const std::uint64_t clusterBytes = volume.Volume().ClusterBytes();
    // A known length also trims the slack after the data in the last cluster.
    const std::uint64_t limit = length != 0 ? std::min(length, maxBytes) : maxBytes;
    std::vector<std::uint32_t> clusters;
    // The result is ignored on purpose: where a FAT walk breaks off early, the clusters it found
    // are still read, so the output can be shorter than the length.
    if (length != 0) {
        (void)ChainClusters(volume, first, limit, noFatChain, &clusters);
    } else {
        // Walk the FAT only as far as the limit allows.
        const ExfatVolume& v = volume.Volume();
        std::unordered_set<std::uint32_t> seen;
        std::uint32_t cluster = first;
        while (v.IsDataCluster(cluster) && seen.insert(cluster).second && clusters.size() * clusterBytes < limit) {
            clusters.push_back(cluster);
            if (noFatChain) {
                ++cluster;
                continue;
            }
            const std::uint32_t next = volume.FatEntry(cluster);
            // Without a length, a zero entry ends the walk, as nothing tells how far a cleared
            // chain once went.
            if (next == kFatEnd || next == kFatBad || next == 0) break;
            cluster = next;
        }
    }
    std::vector<unsigned char> buffer;
    for (const std::uint32_t cluster : clusters) {
        // Stops at the first unreadable cluster instead of skipping it, so the bytes returned are
        // an unbroken prefix and offsets into them stay true.
        if (out->size() >= limit || !volume.ReadCluster(cluster, &buffer)) break;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - out->size()));
        out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
    }
}

}  // namespace sl
