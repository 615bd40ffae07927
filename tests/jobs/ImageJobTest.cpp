// The image window's job: its texts, close codes and totals when the source
// has bad areas (an image read through the map of an earlier rescue copy).
#include <gtest/gtest.h>

#include <random>

#include "jobs/FakeEngine.h"
#include "jobs/ImageJob.h"
#include "platform/Errors.h"
#include "platform/RescueMap.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

TEST(ImageJob, BadAreasEndAsDoneWithTheirBytesCountedAndShown) {
    test::TempDir dir;
    std::vector<unsigned char> bytes(2000 * 512);
    std::mt19937 random(3);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const std::string source = dir.File("source.img");
    test::WriteBytes(source, bytes);
    RescueMap map(bytes.size());
    map.Mark({0, bytes.size()}, RescueState::kFinished);
    map.Mark({700 * 512, 3 * 512}, RescueState::kBadSector);
    ASSERT_EQ(SaveRescueMap(map, source + ".map", "test"), kErrorSuccess);

    ScanTarget target;
    target.imagePath = source;
    test::RecordingView view;
    std::vector<std::string> sectorTexts;
    view.onText = [&](const std::string& control, const std::string& text) {
        if (control == "sectors") sectorTexts.push_back(text);
    };
    const std::string out = dir.File("copy.img");
    ImageJob job(out, -1, {&target}, view, test::EnglishText, ImageJobOptions{false, 2});
    job.Run();
    EXPECT_EQ(view.closeCode, kCloseDone);
    EXPECT_EQ(job.Result(), kErrorSuccess);
    EXPECT_EQ(job.Totals().bad, 3u * 512);
    EXPECT_EQ(job.Totals().good, 1997u * 512);
    EXPECT_EQ(job.MapPath(), out + ".map");
    EXPECT_EQ(view.progress, 100);
    // A clean stretch shows the plain count; once a read failed, the bad bytes follow it.
    ASSERT_FALSE(sectorTexts.empty());
    EXPECT_EQ(sectorTexts.front(), "MSG0303 128 / 2000");
    EXPECT_NE(sectorTexts.back().find("bad 1.50 KB"), std::string::npos) << sectorTexts.back();
    EXPECT_NE(sectorTexts.back().find("retrying (pass 2 of 2)"), std::string::npos) << sectorTexts.back();

    // Going on with a copy whose image exists is refused without resume,
    // and with resume retries only the bad sectors.
    ImageJob again(out, -1, {&target}, view, test::EnglishText);
    again.Run();
    EXPECT_EQ(again.Result(), kErrorFileExists);
    EXPECT_EQ(view.closeCode, kCloseFailed);
    ImageJob resumed(out, -1, {&target}, view, test::EnglishText, ImageJobOptions{true, 1});
    resumed.Run();
    EXPECT_EQ(view.closeCode, kCloseDone);
    EXPECT_EQ(resumed.Totals().bad, 3u * 512);
}

}  // namespace
}  // namespace sl
