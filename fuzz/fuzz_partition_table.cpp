// Partition tables from arbitrary bytes: the MBR, its EBR chain and GPT
// headers and entries, laid over a small disk image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "partitions/PartitionTable.h"
#include "platform/ByteSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxImage = 1 << 20;
    if (size > kMaxImage) return 0;
    std::vector<unsigned char> image(data, data + size);
    image.resize(std::max<std::size_t>(64 * 512, (size + 511) / 512 * 512), 0);
    sl::MemorySource source(std::move(image));
    sl::PartitionTable table;
    (void)sl::ReadPartitionTable(source, 512, &table);
    (void)sl::UnpartitionedAreas(table, 1);
    return 0;
}
