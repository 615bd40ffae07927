// A rescue map read from arbitrary text, then used as a scan reads through
// it: every range query and the text written back must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ByteSource.h"
#include "platform/RescueMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sl::RescueMap map;
    std::string message;
    if (sl::RescueMap::Parse(text, 0, &map, &message) != 0) return 0;
    // Keep the image small: the map's length is taken only up to 1 MiB.
    if (map.Size() > (1u << 20)) return 0;
    const sl::RescueTotals totals = map.Totals();
    if (totals.good + totals.bad + totals.untried != map.Size()) std::abort();
    sl::RescueMap back;
    if (sl::RescueMap::Parse(map.Format("again"), map.Size(), &back, &message) != 0) std::abort();
    if (back.Runs() != map.Runs()) std::abort();
    auto image = std::make_shared<sl::MemorySource>(std::vector<unsigned char>(static_cast<std::size_t>(map.Size())));
    sl::MappedSource source(image, map);
    unsigned char buffer[4096];
    for (std::uint64_t at = 0; at < map.Size(); at += 1531) {
        std::size_t got = 0;
        const int error = source.ReadAt(at, buffer, sizeof buffer, &got);
        if (got > sizeof buffer) std::abort();
        if (error == 0 && map.FirstUnfinished({at, std::min<std::uint64_t>(sizeof buffer, map.Size() - at)}) <
                              std::min<std::uint64_t>(at + sizeof buffer, map.Size())) {
            std::abort();
        }
    }
    return 0;
}
