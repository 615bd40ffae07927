// The copy of a failing source: bad sectors, a dead run, a source that reads
// every other time; the map; cancelling and going on.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "core/IFileRecoveryParse.h"
#include "disks/ImageCopy.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

constexpr std::uint64_t kSectors = 40000;  // 20 MB: room for a 10,000-sector run

const std::vector<unsigned char>& SourceBytes() {
    static const std::vector<unsigned char> bytes = [] {
        std::mt19937_64 random(11);
        std::vector<unsigned char> b(kSectors * 512);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return bytes;
}

std::set<std::uint64_t> SectorRun(std::uint64_t first, std::uint64_t count) {
    std::set<std::uint64_t> sectors;
    for (std::uint64_t s = first; s < first + count; ++s) sectors.insert(s);
    return sectors;
}

// Fails the first `failures` reads that touch each sector of a set, then heals.
class HealingSource final : public ByteSource {
public:
    HealingSource(std::shared_ptr<ByteSource> inner, std::set<std::uint64_t> sectors, int failures)
        : inner_(std::move(inner)), sectors_(std::move(sectors)), failures_(failures) {}
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override {
        *got = 0;
        bool fails = false;
        for (auto it = sectors_.lower_bound(offset / 512); it != sectors_.end() && *it * 512 < offset + count; ++it) {
            if (tries_[*it]++ < failures_) fails = true;
        }
        return fails ? kErrorIoDevice : inner_->ReadAt(offset, buffer, count, got);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::shared_ptr<ByteSource> inner_;
    std::set<std::uint64_t> sectors_;
    int failures_;
    std::map<std::uint64_t, int> tries_;
};

// Sleeps on every read of one area.
class SlowSource final : public ByteSource {
public:
    SlowSource(std::shared_ptr<ByteSource> inner, Range slow) : inner_(std::move(inner)), slow_(slow) {}
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override {
        if (!slow_.Intersect({offset, count}).Empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return inner_->ReadAt(offset, buffer, count, got);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::shared_ptr<ByteSource> inner_;
    Range slow_;
};

struct Copied {
    int result = -1;
    RescueTotals totals;
    std::vector<unsigned char> image;
    std::string map;
    std::vector<std::string> statuses;
    std::size_t reports = 0;
};

// Copies source into dir/name; cancelAt > 0 cancels at that report.
Copied CopyOf(std::shared_ptr<ByteSource> source, const std::string& image, int retries, std::size_t cancelAt = 0,
              bool resume = false) {
    DiskReader reader;
    EXPECT_EQ(OpenSourceReader(std::move(source), &reader), kErrorSuccess);
    ImageCopyJob job;
    job.retries = retries;
    job.resume = resume;
    Copied copied;
    job.progressCallback = [&](int, std::uint64_t, std::uint64_t, int) {
        ++copied.reports;
        if (!job.statusText.empty() &&
            (copied.statuses.empty() || copied.statuses.back() != job.statusText)) {
            copied.statuses.push_back(job.statusText);
        }
        return copied.reports == cancelAt ? CancelCode : 0;
    };
    copied.result = CopyReaderToImage(job, reader, 0, 0, image);
    copied.totals = job.totals;
    copied.image = test::ReadBytes(image);
    const auto mapBytes = test::ReadBytes(image + ".map");
    copied.map.assign(mapBytes.begin(), mapBytes.end());
    return copied;
}

// The image holds the source's bytes where the map says finished, zeros
// elsewhere, and the map's bad ranges are exactly the sectors given.
void ExpectImageMatches(const Copied& copied, const std::set<std::uint64_t>& bad) {
    const auto& source = SourceBytes();
    ASSERT_EQ(copied.image.size(), source.size());
    RescueMap map;
    std::string message;
    ASSERT_EQ(RescueMap::Parse(copied.map, source.size(), &map, &message), kErrorSuccess) << message;
    EXPECT_EQ(map.phase, RescuePhase::kFinished);
    EXPECT_EQ(map.Totals().untried, 0u);
    EXPECT_EQ(map.Totals().bad, bad.size() * 512);
    std::size_t wrong = 0;
    for (std::uint64_t s = 0; s < kSectors; ++s) {
        const bool isBad = bad.count(s) != 0;
        if ((map.StateAt(s * 512) == RescueState::kBadSector) != isBad) ++wrong;
        const auto* want = source.data() + s * 512;
        const auto* got = copied.image.data() + s * 512;
        if (isBad ? std::any_of(got, got + 512, [](unsigned char b) { return b != 0; })
                  : std::memcmp(want, got, 512) != 0) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

struct FaultCase {
    const char* name;
    std::set<std::uint64_t> bad;  // sectors that never read
    bool flaky;                   // every other read fails as well
};

std::vector<FaultCase> FaultCases() {
    std::set<std::uint64_t> singles = {0, 5, 300, 301, 12345, 39999};
    std::set<std::uint64_t> mixed = SectorRun(12000, 10000);
    mixed.insert({7, 31000});
    return {
        {"single sectors", singles, false},
        {"a run of 10,000 sectors and two singles", mixed, false},
        {"every other read fails", {}, true},
        {"every other read fails, with bad sectors", singles, true},
    };
}

std::shared_ptr<ByteSource> SourceFor(const FaultCase& c) {
    std::shared_ptr<ByteSource> source = std::make_shared<MemorySource>(SourceBytes());
    if (c.flaky) source = std::make_shared<FlakySource>(source);
    return std::make_shared<FaultySource>(source, c.bad);
}

TEST(RescueCopy, GoodRangesAreTheSourceAndBadRangesAreMapped) {
    for (const auto& c : FaultCases()) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const Copied copied = CopyOf(SourceFor(c), dir.File("disk.img"), 1);
        EXPECT_EQ(copied.result, kErrorSuccess);
        EXPECT_EQ(copied.totals.bad, c.bad.size() * 512);
        EXPECT_EQ(copied.totals.good, (kSectors - c.bad.size()) * 512);
        ExpectImageMatches(copied, c.bad);
    }
}

TEST(RescueCopy, ADeadRunCostsFewReadsInTheFirstPass) {
    // Count the reads spent inside a 10,000-sector run before the data after it.
    class Counting final : public ByteSource {
    public:
        explicit Counting(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
        int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override {
            if (offset >= 22000 * 512) pastTheRun = true;
            if (!pastTheRun && !Range{12000 * 512, 10000 * 512}.Intersect({offset, count}).Empty()) ++readsBefore;
            return inner_->ReadAt(offset, buffer, count, got);
        }
        std::uint64_t Size() const override { return inner_->Size(); }
        bool pastTheRun = false;
        int readsBefore = 0;  // in the run, before anything after it is read

    private:
        std::shared_ptr<ByteSource> inner_;
    };
    auto counting = std::make_shared<Counting>(
        std::make_shared<FaultySource>(std::make_shared<MemorySource>(SourceBytes()), SectorRun(12000, 10000)));
    test::TempDir dir;
    const Copied copied = CopyOf(counting, dir.File("disk.img"), 0);
    EXPECT_EQ(copied.result, kErrorSuccess);
    // 79 blocks of 64 KiB lie in the run. Jumping further after each failure
    // (up to a hundredth of the source, 384 sectors here), the copy reaches
    // the good data behind it after a third of them.
    EXPECT_LT(counting->readsBefore, 27);
    bool skipped = false;
    for (const auto& s : copied.statuses) skipped = skipped || s.find("skipping") != std::string::npos;
    EXPECT_TRUE(skipped);
    ExpectImageMatches(copied, SectorRun(12000, 10000));
}

TEST(RescueCopy, RetriesComeBackForSectorsThatReadLater) {
    // Three sectors that fail their first four reads: the first pass and the
    // sector passes use some, and only enough retries get them back.
    const std::set<std::uint64_t> weak = {100, 2000, 30000};
    for (const auto& [retries, bad] :
         std::vector<std::pair<int, std::set<std::uint64_t>>>{{0, weak}, {1, weak}, {3, {}}}) {
        SCOPED_TRACE(retries);
        test::TempDir dir;
        auto source = std::make_shared<HealingSource>(std::make_shared<MemorySource>(SourceBytes()), weak, 4);
        const Copied copied = CopyOf(source, dir.File("disk.img"), retries);
        EXPECT_EQ(copied.result, kErrorSuccess);
        ExpectImageMatches(copied, bad);
    }
}

TEST(RescueCopy, ACancelledCopyResumedEqualsOneThatWasNot) {
    std::mt19937 random(5);
    for (const auto& c : FaultCases()) {
        if (c.flaky) continue;  // its outcome depends on how often each sector was read
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const Copied whole = CopyOf(SourceFor(c), dir.File("whole.img"), 2);
        ASSERT_EQ(whole.result, kErrorSuccess);
        // Early, at a random point, and in the sector-by-sector phases.
        const std::size_t points[] = {1, std::uniform_int_distribution<std::size_t>(2, whole.reports - 2)(random),
                                      whole.reports - 3, whole.reports - 1};
        for (const std::size_t at : points) {
            SCOPED_TRACE(at);
            const std::string image = dir.File("part" + std::to_string(at) + ".img");
            const Copied cut = CopyOf(SourceFor(c), image, 2, at);
            ASSERT_EQ(cut.result, CancelCode);
            EXPECT_NE(cut.map, whole.map);
            // A second interruption of the resumed copy, then the rest.
            const Copied again = CopyOf(SourceFor(c), image, 2, 2, true);
            const Copied rest = again.result == CancelCode ? CopyOf(SourceFor(c), image, 2, 0, true) : again;
            EXPECT_EQ(rest.result, kErrorSuccess);
            EXPECT_TRUE(rest.image == whole.image);
            EXPECT_EQ(rest.map, whole.map);
        }
    }
}

TEST(RescueCopy, MapsAreNeverReplacedAndMustMatchOnResume) {
    test::TempDir dir;
    auto source = [] { return std::make_shared<MemorySource>(SourceBytes()); };
    DiskReader reader;
    ASSERT_EQ(OpenSourceReader(source(), &reader), kErrorSuccess);
    ImageCopyJob job;
    const std::string image = dir.File("disk.img");

    // Going on with nothing started starts; an image without its map, or a
    // map whose image is gone, cannot be gone on with.
    job.resume = true;
    EXPECT_EQ(CopyReaderToImage(job, reader, 0, 10, image), kErrorSuccess);
    EXPECT_EQ(std::filesystem::file_size(image), 5120u);
    std::filesystem::remove(image);
    EXPECT_EQ(CopyReaderToImage(job, reader, 0, 10, image), kErrorFileNotFound);
    EXPECT_NE(job.mapMessage.find("is gone"), std::string::npos) << job.mapMessage;
    std::filesystem::remove(image + ".map");
    test::WriteBytes(image, {});
    EXPECT_EQ(CopyReaderToImage(job, reader, 0, 0, image), kErrorFileNotFound);
    EXPECT_NE(job.mapMessage.find("no map"), std::string::npos) << job.mapMessage;
    // A map of another source, and a broken map.
    RescueMap other(512 * 100);
    ASSERT_EQ(SaveRescueMap(other, image + ".map", "other"), kErrorSuccess);
    EXPECT_EQ(CopyReaderToImage(job, reader, 0, 10, image), kErrorInvalidData);
    EXPECT_NE(job.mapMessage.find("more than"), std::string::npos) << job.mapMessage;
    test::WriteBytes(image + ".map", {'?', '\n'});
    EXPECT_EQ(CopyReaderToImage(job, reader, 0, 0, image), kErrorInvalidData);
    EXPECT_NE(job.mapMessage.find("line 1"), std::string::npos) << job.mapMessage;

    // A new copy never takes over a map that is there, even without its image.
    std::filesystem::remove(image);
    job.resume = false;
    EXPECT_EQ(CopyReaderToImage(job, reader, 0, 0, image), kErrorFileExists);
    EXPECT_FALSE(std::filesystem::exists(image));

    // A finished copy resumed reads only its bad sectors again.
    std::filesystem::remove(image + ".map");
    const Copied first = CopyOf(std::make_shared<FaultySource>(source(), std::set<std::uint64_t>{9}), image, 0);
    ASSERT_EQ(first.result, kErrorSuccess);
    const Copied healed = CopyOf(source(), image, 1, 0, true);
    EXPECT_EQ(healed.result, kErrorSuccess);
    EXPECT_EQ(healed.reports, 1u);
    ExpectImageMatches(healed, {});
}

TEST(RescueCopy, SlowAreasAreSkippedFirstAndShownInTheStatus) {
    test::TempDir dir;
    DiskReader reader;
    auto slow = std::make_shared<SlowSource>(std::make_shared<MemorySource>(SourceBytes()),
                                             Range{1000 * 512, 1000 * 512});
    ASSERT_EQ(OpenSourceReader(slow, &reader), kErrorSuccess);
    ImageCopyJob job;
    job.slowReadMs = 10;
    std::vector<std::string> statuses;
    job.progressCallback = [&](int, std::uint64_t, std::uint64_t, int) {
        statuses.push_back(job.statusText);
        return 0;
    };
    ASSERT_EQ(CopyReaderToImage(job, reader, 0, 0, dir.File("disk.img")), kErrorSuccess);
    EXPECT_NE(std::find_if(statuses.begin(), statuses.end(),
                           [](const std::string& s) { return s.find("slow area") != std::string::npos; }),
              statuses.end());
    EXPECT_EQ(job.totals.good, kSectors * 512);
    EXPECT_TRUE(test::ReadBytes(dir.File("disk.img")) == SourceBytes());
}

}  // namespace
}  // namespace sl
