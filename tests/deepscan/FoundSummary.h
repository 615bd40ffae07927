#pragma once
// What an engine found, in a form tests compare: folder path and name, size,
// sector and engine kind of every file its search gives, sorted.

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/IFileRecoveryParse.h"
#include "scanlog/FileCategories.h"
#include "scanlog/ScanLogRecord.h"

namespace sl::test {

using Found = std::tuple<std::string, std::uint64_t, std::uint64_t, int>;

inline std::vector<Found> FoundSummary(IFileRecoveryParse& engine) {
    std::vector<ScanLogRecord> all;
    engine.Search(AllCategoryExtensions() + "|*.other", all);
    std::vector<Found> out;
    for (const auto& r : all) {
        std::string folder;
        (void)engine.GetFullPath(r, &folder);
        out.emplace_back(folder + std::string(r.Name()), r.size, r.locationSector, r.engineKind);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sl::test
