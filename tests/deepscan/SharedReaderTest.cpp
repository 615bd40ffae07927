// Detection and every engine of a scan read the target through the one
// reader the factory opened: a scan through a reader on the image's bytes,
// under a path where no file exists, finds what a scan of the file finds.

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "FoundSummary.h"
#include "deepscan/EngineFactory.h"
#include "platform/ByteSource.h"
#include "scanlog/FileCategories.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::Found;

std::vector<Found> ScanAndList(IFileRecoveryParse& engine) {
    EXPECT_EQ(engine.Scan(nullptr), 0);
    return test::FoundSummary(engine);
}

TEST(SharedReader, DetectionAndEveryEngineReadTheFactorysReader) {
    // The whole disk's partitions (found by their boot sectors) each get an
    // engine of their own; its full scan is the same sweep as any other.
    const std::vector<std::pair<const char*, std::vector<int>>> cases = {
        {"fat16.img", {kScanKindQuick, kScanKindFull}},
        {"ntfs-main.img", {kScanKindQuick, kScanKindFull}},
        {"partition-disks/mbr-disk-zeroed.img", {kScanKindQuick}},
    };
    for (const auto& [name, kinds] : cases) {
        for (int kind : kinds) {
            SCOPED_TRACE(std::string(name) + (kind == kScanKindFull ? " full" : " quick"));
            const std::string path = test::FixturePath(name);
            test::TempDir byPath, byReader;
            auto fromFile = CreateImageEngine(path, kFirstImageNumber, kind,
                                              std::make_shared<ScanSession>(byPath.path()));
            ASSERT_NE(fromFile, nullptr);
            const std::vector<Found> expected = ScanAndList(*fromFile);
            ASSERT_FALSE(expected.empty());

            std::ifstream in(path, std::ios::binary | std::ios::ate);
            std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
            in.seekg(0);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            DiskReader reader;
            ASSERT_EQ(OpenSourceReader(std::make_shared<MemorySource>(std::move(bytes)), &reader), 0);
            const TargetPlace place{true, byReader.File("not-there.img"), -1, 0, 0, kFirstImageNumber};
            auto fromReader = CreateEngineOn(reader, place, kind, std::make_shared<ScanSession>(byReader.path()));
            ASSERT_NE(fromReader, nullptr);
            EXPECT_EQ(ScanAndList(*fromReader), expected);
        }
    }
}

}  // namespace
}  // namespace sl
