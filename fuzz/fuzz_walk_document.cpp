// The structure walks of the SQLite header, TIFF directories and PSD sections over arbitrary
// bytes: the whole input, and the input cut at a limit taken from its first
// byte (a budget or a target end inside the file). Every walk must stop, and
// an end it gives must lie within what it may read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "signature/ends/Walks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sl::signature::ends;
    const sl::ByteView bytes(data, size);
    const std::uint64_t cut = size > 0 ? size * data[0] / 255 : 0;
    for (auto walk : {WalkSqlite, WalkTiff, WalkPsd}) {
        for (std::uint64_t limit : {std::uint64_t{size}, cut}) {
            MemoryReader reader(bytes, limit);
            const WalkEnd end = walk(reader);
            if (end.verdict == Verdict::kEnd && end.end > reader.Limit()) std::abort();
        }
    }
    return 0;
}
