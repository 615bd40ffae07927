/*
 * Fills an open scan log with records computed from the loop index alone, so the same count and
 * shape give the same log each time, then flushes it.
 */
#include "BenchScanLog.h"

#include <cstdio>

namespace sl::bench {

int WriteCarvedLog(ScanLogStore& store, long count, const CarvedLogShape& shape) {
    static const char* const kTypes[] = {"jpg", "jpg", "jpg", "jpg", "png", "doc", "pdf", "txt", "mp3", "zip"};
    for (long i = 0; i < count; ++i) {
        ScanLogRecord r;
        r.engineKind = kEngineFileType;
        r.rootLabel = 1001;
        // With maxSize 5000000, record 0 gets 1 byte and record 1 gets 7920. bench_recover repeats
        // this formula to total its bytes, so change both together.
        r.size = static_cast<std::uint64_t>(i * 7919) % shape.maxSize + 1;
        r.writeTime = 132000000000000000ULL + static_cast<std::uint64_t>(i % 86400) * 10000000ULL * 37;
        r.creationTime = r.writeTime - 10000000ULL * 3600;
        r.locationSector = static_cast<std::uint64_t>(i) * shape.sectorsApart;
        char name[64];
        std::snprintf(name, sizeof name, "f%08ld_%ld.%s", (i * 104729) % count, i, kTypes[i % 10]);
        r.SetName(name);
        store.AddRecord(r);
    }
    return store.Flush();
}

}  // namespace sl::bench
