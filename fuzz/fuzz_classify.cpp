// Classification of arbitrary first 16 KiB of a target.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/FileSystemDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> start(sl::kDetectionBytes, 0);
    for (std::size_t i = 0; i < size && i < start.size(); ++i) start[i] = data[i];
    // The tests also run on views shorter than 16 KiB (a short read).
    (void)sl::ClassifyFileSystem(sl::ByteView(data, size < start.size() ? size : start.size()));
    (void)sl::ClassifyFileSystem(sl::ByteView(start.data(), start.size()));
    return 0;
}
