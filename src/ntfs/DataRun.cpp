/*
 * Decodes the packed run list of a non-resident attribute and places its runs on the device as
 * absolute sector ranges. DecodeRuns fills a RunList with relative offsets; a RunCursor then adds
 * them up, one run per call, and ResolveRuns does so for a whole list. Because each offset builds
 * on the one before, a cursor must get the runs in list order: leaving out one that has an offset
 * shifts those after it.
 */
#include "ntfs/DataRun.h"

#include "ntfs/NtfsLayout.h"

namespace sl {

namespace {

constexpr unsigned kMaxFieldBytes = 7;

// Goes from the last byte to the first, so bytes 34 12 give 0x1234; a count of 0 gives 0.
std::uint64_t ReadLittle(ByteView bytes, std::size_t at, unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = count; i-- > 0;) value = (value << 8) | bytes.U8(at + i);
    return value;
}

}  // namespace

void DecodeRuns(ByteView attribute, std::int32_t bytesPerSector, RunList* runs) {
    if (bytesPerSector <= 0) return;
    const auto bound = static_cast<std::size_t>(bytesPerSector);
    const std::size_t length = attribute.U32(ntfs::kAttrLength);
    // The attribute may have been cut short by the buffer it lies in.
    const std::size_t end = length < attribute.size() ? length : attribute.size();
    std::size_t pos = attribute.U16(ntfs::kAttrRunListOffset);
    while (length > pos) {
        if (length >= bound || pos >= bound) return;
        if (pos >= end) return;
        const std::uint8_t header = attribute.U8(pos);
        if (header == 0) return;
        const unsigned lengthBytes = header & 0x0F;
        const unsigned offsetBytes = header >> 4;
        if (lengthBytes > kMaxFieldBytes || offsetBytes > kMaxFieldBytes) return;
        // pos is below end here, so the subtraction cannot wrap.
        if (1 + lengthBytes + offsetBytes > end - pos) return;
        DataRun run;
        run.length = ReadLittle(attribute, pos + 1, lengthBytes) & 0xFFFFFFFFu;
        if (offsetBytes == 0) {
            run.sparse = true;
        } else {
            std::uint64_t raw = ReadLittle(attribute, pos + 1 + lengthBytes, offsetBytes);
            const unsigned bits = offsetBytes * 8;
            // Offsets are signed: the single byte 0xF0 becomes -16. The 7-byte limit keeps this
            // shift at 56 or less; shifting by 64 would be undefined.
            if ((raw >> (bits - 1)) & 1) raw |= ~std::uint64_t{0} << bits;
            run.offset = static_cast<std::int64_t>(raw);
        }
        runs->push_back(run);
        pos += 1 + lengthBytes + offsetBytes;
    }
}

RunExtent RunCursor::Next(const DataRun& run) {
    RunExtent extent;
    extent.sparse = run.sparse;
    extent.size = run.length * sectorsPerCluster_;  // a 32-bit length times a bounded cluster size
    if (run.sparse) return extent;
    // Holes returned above, so they leave the position alone. After one overflow the flag stays
    // false and every later run with an offset is invalid too.
    if (positionValid_ && __builtin_add_overflow(position_, run.offset, &position_)) positionValid_ = false;  // signed
    std::uint64_t clusterSector = 0;
    std::uint64_t first = 0;
    // With partitionStart 2048, 8 sectors per cluster and position 100, the extent starts at
    // sector 2848.
    extent.valid = positionValid_ && position_ >= 0 &&
                   !__builtin_mul_overflow(static_cast<std::uint64_t>(position_), std::uint64_t{sectorsPerCluster_},
                                           &clusterSector) &&
                   CheckedAdd(partitionStart_, clusterSector, &first) && Range::Make(first, extent.size, &extent);
    if (!extent.valid) extent.pos = 0;
    return extent;
}

std::vector<RunExtent> ResolveRuns(const RunList& runs, std::uint64_t partitionStart,
                                   std::uint32_t sectorsPerCluster) {
    std::vector<RunExtent> extents;
    extents.reserve(runs.size());
    RunCursor cursor(partitionStart, sectorsPerCluster);
    for (const DataRun& run : runs) extents.push_back(cursor.Next(run));
    return extents;
}

}  // namespace sl
