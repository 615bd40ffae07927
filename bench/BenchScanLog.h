#pragma once
// The scan log a carving scan of a big disk leaves: many found files, photos
// most, then documents and the rest. Shared by the benchmarks that read one.

#include <cstdint>

#include "scanlog/ScanLogStore.h"

namespace sl::bench {

struct CarvedLogShape {
    // Sizes run from 1 byte to this many.
    std::uint64_t maxSize = 5000000;
    // The n-th file starts n times this many sectors into the target.
    std::uint64_t sectorsApart = 8;
};

// Appends count records to an open store and flushes it; the store's error, else 0.
int WriteCarvedLog(ScanLogStore& store, long count, const CarvedLogShape& shape = {});

}  // namespace sl::bench
