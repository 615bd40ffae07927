// Partition tables from arbitrary bytes: the MBR, its EBR chain and GPT
// headers and entries, and volumes found by their boot sectors, laid over a
// small disk image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "partitions/LostVolumes.h"
#include "partitions/PartitionTable.h"
#include "platform/ByteSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxImage = 1 << 20;
    if (size > kMaxImage) return 0;
    std::vector<unsigned char> image(data, data + size);
    image.resize(std::max<std::size_t>(64 * 512, (size + 511) / 512 * 512), 0);
    sl::MemorySource source(std::move(image));
    sl::PartitionTable table;
    (void)sl::ReadPartitionsOrFindVolumes(source, 512, &table);
    (void)sl::UnpartitionedAreas(table, 1);
    // Every sector offered, as a sweep does.
    sl::LostVolumeFinder finder(source.Size() / 512);
    for (std::size_t at = 0; at + 512 <= source.bytes().size(); at += 512)
        finder.Offer(at / 512, sl::ByteView(source.bytes().data() + at, 512));
    (void)finder.Finish(source);
    return 0;
}
