/*
 * Builds each engine on the shared test session and, without starting a scan, calls its listing,
 * counting, path and search methods. One loop runs the same checks over a table of makers, so a
 * new engine needs only its own row there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deepscan/CProfessionalRecovery.h"
#include "fat/CFastFatRecovery.h"
#include "fat/CProfessionalFatRecovery.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"
#include "platform/Errors.h"
#include "signature/CFileTypeRecovery.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// Every engine answers about its found files the same way before it has a
// scan log: empty lists, a cleared path, 0; a null folder below the root is
// 87 for every engine that keeps folders.
TEST(FoundRecords, EveryEngineAnswersAlikeBeforeItScans) {
    const auto session = test::SharedTestSession();
    // The rows hold makers, not engines, so each engine is built fresh on its turn. The lambdas
    // capture session by reference, so it has to outlive the table.
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<IFoundRecordSource>()>>> engines = {
        {"CFastFatRecovery", [&] { return std::make_unique<CFastFatRecovery>(session); }},
        {"CFastNtfsRecovery", [&] { return std::make_unique<CFastNtfsRecovery>(session); }},
        {"CProfessionalFatRecovery", [&] { return std::make_unique<CProfessionalFatRecovery>(session); }},
        {"CProfessionalNtfsRecovery", [&] { return std::make_unique<CProfessionalNtfsRecovery>(session); }},
        {"CFileTypeRecovery", [&] { return std::make_unique<CFileTypeRecovery>(session); }},
    };
    for (const auto& [name, make] : engines) {
        auto engine = make();
        ScanLogRecord record;
        record.SetName("a.jpg");
        // The path starts as "stale" and the count below as 7, so an engine that returned success
        // without writing its output would fail.
        std::string path = "stale";
        EXPECT_EQ(engine->GetFullPath(record, &path), kErrorSuccess) << name;
        EXPECT_TRUE(path.empty()) << name;
        std::vector<ScanLogRecord> list;
        EXPECT_EQ(engine->ListChildren(nullptr, 0, list), kErrorSuccess) << name;
        EXPECT_TRUE(list.empty()) << name;
        std::uint32_t count = 7;
        EXPECT_EQ(engine->CountFiles(nullptr, 0, &count), kErrorSuccess) << name;
        EXPECT_EQ(count, 0u) << name;
        EXPECT_EQ(engine->GetRecordCount(), 0u) << name;
        EXPECT_EQ(engine->Search("*.jpg", list), kErrorSuccess) << name;
        EXPECT_TRUE(list.empty()) << name;
        // The expected code is picked by the row's label, so renaming that label must be matched
        // here.
        const int belowRoot = std::string(name) == "CFileTypeRecovery" ? kErrorSuccess : kErrorInvalidParameter;
        EXPECT_EQ(engine->ListChildren(nullptr, 1, list), belowRoot) << name;
    }
}

}  // namespace
}  // namespace sl
