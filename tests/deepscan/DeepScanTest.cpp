// The full scan through the factory: a quick phase, one sweep, four engines'
// results merged, a cancelled scan continued where it stopped.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <random>
#include <set>
#include <tuple>

#include "FoundSummary.h"
#include "core/IResumableScan.h"
#include "deepscan/CProfessionalRecovery.h"
#include "deepscan/EngineFactory.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/SavedScanRegistry.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

struct Report {
    int percent, scale;
    std::uint64_t filesFound;
};

struct Progress {
    std::vector<Report> reports;
    int cancelAt = -1;  // answer CancelCode at this report
    static int Callback(void* user, int percent, int scale, int, std::uint64_t, std::uint64_t, std::uint64_t files,
                        int) {
        auto* p = static_cast<Progress*>(user);
        p->reports.push_back({percent, scale, files});
        return static_cast<int>(p->reports.size()) == p->cancelAt ? CancelCode : 0;
    }
};

using test::Found;

std::vector<Found> Summary(IFileRecoveryParse& engine) { return test::FoundSummary(engine); }

// Every folder and file of the browsed tree, by path ("/" after a folder),
// each time it is listed: a folder listed twice shows twice.
void ListTree(IFileRecoveryParse& engine, const ScanLogRecord* folder, int level, const std::string& path,
              std::vector<std::string>* out) {
    std::vector<ScanLogRecord> children;
    (void)engine.ListChildren(folder, level, children);
    for (const ScanLogRecord& child : children) {
        const std::string name = path + std::string(child.Name());
        out->push_back(child.isFolder != 0 ? name + "/" : name + " " + std::to_string(child.size));
        if (child.isFolder != 0 && level < 32) ListTree(engine, &child, level + 1, name + "/", out);
    }
}

std::vector<std::string> Tree(IFileRecoveryParse& engine) {
    std::vector<std::string> out;
    ListTree(engine, nullptr, 0, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

std::unique_ptr<IFileRecoveryParse> FullScan(const std::string& image, Progress* progress) {
    auto engine = CreateImageEngine(image, kFirstImageNumber, kScanKindFull, test::SharedTestSession());
    if (!engine) return nullptr;
    engine->SetProgressCallbacks(&Progress::Callback, nullptr, progress, 100);
    return engine;
}

class DeepScan : public ::testing::Test {
protected:
    void SetUp() override { test::TestSession().Registry().Load(); }
    test::TempDir dir_;
};

// Samples whose end rule finds their exact end, placed on sector boundaries
// between zeros and random bytes on a disk without a file system. The gaps
// exceed one 64 KiB chunk: a zip's end record search looks at the whole chunk
// after a next start, so a zip right before another zip-based file would
// take that file's end record as its own.
TEST_F(DeepScan, RawImageCarvesEverySampleWithItsSize) {
    const std::pair<const char*, const char*> samples[] = {
        {"sample.jpg", "jpg"}, {"sample.png", "png"}, {"sample.gif", "gif"}, {"sample.zip", "zip"},
        {"sample.docx", "docx"}, {"sample.doc", "doc"}, {"sample.wav", "wav"}, {"sample.mp3", "mp3"},
        {"sample.bmp", "bmp"}, {"sample.rar", "rar"}};
    std::vector<unsigned char> image;
    std::mt19937 random(7);
    std::map<std::uint64_t, std::pair<std::string, std::size_t>> placed;
    for (const auto& [file, ext] : samples) {
        const auto bytes = test::ReadBytes(test::FixturePath(std::string("samples/") + file));
        ASSERT_FALSE(bytes.empty()) << file;
        image.resize(image.size() + 160 * 512, 0);
        const std::uint64_t start = image.size() / 512;
        image.insert(image.end(), bytes.begin(), bytes.end());
        image.resize((image.size() + 511) / 512 * 512 + 160 * 512, 0);
        placed[start] = {ext, bytes.size()};
        // Random bytes after the zeros that end each file.
        for (int i = 0; i < 16 * 512; ++i) image.push_back(static_cast<unsigned char>(random()));
    }
    image.resize(image.size() + 64 * 512, 0);
    const std::string path = dir_.File("raw.img");
    test::WriteBytes(path, image);

    Progress progress;
    auto engine = FullScan(path, &progress);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> carved;
    for (const auto& [name, size, sector, kind] : Summary(*engine)) {
        EXPECT_EQ(kind, kEngineFileType) << "no file system: only carved files";
        carved[sector] = {std::string(ExtensionOf(name)), size};
    }
    for (const auto& [start, what] : placed) {
        EXPECT_TRUE(carved.count(start)) << what.first << " at " << start;
        if (!carved.count(start)) continue;
        EXPECT_EQ(carved[start].first, what.first);
        EXPECT_EQ(carved[start].second, what.second) << what.first;
    }
    // 10 at the first chunk up to 110 at the last, at scale 90, then 100 at 100.
    ASSERT_GE(progress.reports.size(), 2u);
    EXPECT_GE(progress.reports.front().percent, 10);
    EXPECT_EQ(progress.reports.front().scale, 90);
    EXPECT_EQ(progress.reports[progress.reports.size() - 2].percent, 110);
    EXPECT_EQ(progress.reports.back().percent, 100);
    EXPECT_EQ(progress.reports.back().scale, 100);
}

TEST_F(DeepScan, ACancelledScanContinuedEqualsAnUninterruptedOne) {
    // Samples spread over a few megabytes so the sweep takes many chunks.
    std::vector<unsigned char> image(8 * 1024 * 1024, 0);
    const auto jpeg = test::ReadBytes(test::FixturePath("samples/sample.jpg"));
    const auto png = test::ReadBytes(test::FixturePath("samples/sample.png"));
    for (std::size_t sector = 100; sector + 64 < image.size() / 512; sector += 1500) {
        const auto& bytes = sector % 3000 == 100 ? jpeg : png;
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    }
    const std::string path = dir_.File("spread.img");
    test::WriteBytes(path, image);

    std::vector<Found> whole;
    {
        Progress progress;
        auto engine = FullScan(path, &progress);
        ASSERT_EQ(engine->Scan(nullptr), 0);
        whole = Summary(*engine);
        test::TestSession().Registry().DeleteSavedScan(test::TestSession().Registry().GetScanFolder());
    }
    ASSERT_GT(whole.size(), 4u);
    {
        Progress progress;
        progress.cancelAt = 30;
        auto engine = FullScan(path, &progress);
        EXPECT_FALSE(dynamic_cast<IResumableScan&>(*engine).ResumeSavedScan());
        ASSERT_EQ(engine->Scan(nullptr), CancelCode);
        EXPECT_LT(Summary(*engine).size(), whole.size());
    }
    Progress progress;
    auto engine = FullScan(path, &progress);
    ASSERT_TRUE(dynamic_cast<IResumableScan&>(*engine).ResumeSavedScan()) << "the stopped scan was saved";
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_EQ(Summary(*engine), whole);
    EXPECT_GE(progress.reports.front().percent, 10 + 30 * 100 / 128 - 2) << "it starts where it stopped";
}

// Sets the sweep's threads of the shared test session for one test.
// What one list holds and the other lacks, for failure messages.
std::string Difference(const std::vector<Found>& a, const std::vector<Found>& b) {
    std::ostringstream out;
    for (const auto& [side, from, other] : {std::tuple{"only in the first: ", &a, &b}, std::tuple{"only in the second: ", &b, &a}}) {
        for (const Found& f : *from)
            if (!std::binary_search(other->begin(), other->end(), f))
                out << side << std::get<0>(f) << " " << std::get<1>(f) << " @" << std::get<2>(f) << "\n";
    }
    return out.str();
}

class SweepThreads {
public:
    explicit SweepThreads(unsigned threads) { test::TestSession().SetSweepThreads(threads); }
    ~SweepThreads() { test::TestSession().SetSweepThreads(0); }
};

// Carvable samples with random bytes of random lengths between them, the body
// of a FAT volume (its tables, root and folder sectors) and a run of NTFS file
// records: many read-ahead blocks, sectors for every part of the sweep, and
// carves that run across chunk and block ends.
std::vector<unsigned char> MixedImage() {
    const char* samples[] = {"sample.jpg", "sample.png", "sample.pdf",  "sample.zip", "sample.docx",
                             "sample.mp3", "sample.gif", "sample.doc", "sample.bmp", "sample.ts"};
    std::mt19937 random(11);
    std::vector<unsigned char> image(64 * 512, 0);
    auto gap = [&] {
        const std::size_t sectors = 1 + random() % 300;
        for (std::size_t i = 0; i < sectors * 512; ++i) image.push_back(static_cast<unsigned char>(random()));
    };
    auto place = [&](const std::vector<unsigned char>& bytes) {
        image.insert(image.end(), bytes.begin(), bytes.end());
        image.resize((image.size() + 511) / 512 * 512, 0);
    };
    const auto fat = test::ReadBytes(test::FixturePath("fat12.img"));
    const auto ntfs = test::ReadBytes(test::FixturePath("ntfs-main.img"));
    for (int round = 0; round < 4; ++round) {
        for (const char* name : samples) {
            gap();
            place(test::ReadBytes(test::FixturePath(std::string("samples/") + name)));
        }
        gap();
        // Without their boot sectors: no quick engine claims the target.
        if (round == 1 && fat.size() > 512) place({fat.begin() + 512, fat.end()});
        if (round == 2 && ntfs.size() > 16384 + 262144) place({ntfs.begin() + 16384, ntfs.begin() + 16384 + 262144});
    }
    image.resize(image.size() + 64 * 512, 0);
    return image;
}

TEST_F(DeepScan, EveryThreadCountFindsWhatOneThreadFinds) {
    const std::string mixed = dir_.File("mixed.img");
    test::WriteBytes(mixed, MixedImage());
    for (const std::string& path : {mixed, test::FixturePath("formatted-fat32.img")}) {
        std::vector<Found> one;
        for (unsigned threads : {1u, 2u, 8u}) {
            SweepThreads setting(threads);
            Progress progress;
            auto engine = FullScan(path, &progress);
            ASSERT_EQ(engine->Scan(nullptr), 0);
            const auto found = Summary(*engine);
            test::TestSession().Registry().DeleteSavedScan(test::TestSession().Registry().GetScanFolder());
            if (threads == 1) {
                one = found;
                ASSERT_GT(one.size(), 20u) << path;
            } else {
                EXPECT_TRUE(found == one) << path << " with " << threads << " threads:\n" << Difference(found, one);
            }
        }
    }
}

// Stopped at any report (between chunks, inside a carve's end search, between
// directory sectors of a formatted FAT volume whose folders, files waiting
// for a geometry and long names span the stop), on one thread or several,
// and continued on another count: what one uninterrupted scan finds. The
// made image has sectors for every part; fat32-sixty has a quick phase and
// rebuilt lost folders in its free space; the formatted volumes are rebuilt
// from their directory sectors alone (one with its boot sector wiped).
TEST_F(DeepScan, AScanCancelledAnywhereAndContinuedOnThreadsEqualsAnUninterruptedOne) {
    const std::string mixed = dir_.File("mixed.img");
    test::WriteBytes(mixed, MixedImage());
    const std::pair<std::string, std::size_t> images[] = {
        {mixed, 21},
        {test::FixturePath("recovery-images/fat32-sixty.img"), 12},
        {test::FixturePath("formatted-fat32.img"), 12},
        {test::FixturePath("wiped-fat16.img"), 8},
        {test::FixturePath("ntfs-formatted.img"), 12},
    };
    const std::pair<unsigned, unsigned> threads[] = {{8, 8}, {1, 8}, {8, 1}};
    for (const auto& [path, stops] : images) {
        std::vector<Found> whole;
        // The sweep's own reports (after any quick phase), 1-based, and those
        // right after the sweep found something: stops among directory
        // sectors and carves.
        std::vector<std::size_t> sweepReports, finding;
        std::vector<std::string> wholeTree;
        {
            SweepThreads setting(1);
            Progress progress;
            auto engine = FullScan(path, &progress);
            ASSERT_EQ(engine->Scan(nullptr), 0) << path;
            whole = Summary(*engine);
            wholeTree = Tree(*engine);
            const auto& r = progress.reports;
            for (std::size_t i = 0; i + 1 < r.size(); ++i) {
                if (r[i].scale != 90) continue;
                sweepReports.push_back(i + 1);
                if (i > 0 && r[i].filesFound != r[i - 1].filesFound && i + 2 < r.size()) finding.push_back(i + 1);
            }
            test::TestSession().Registry().DeleteSavedScan(test::TestSession().Registry().GetScanFolder());
        }
        ASSERT_GT(sweepReports.size(), stops + 4) << path;
        ASSERT_FALSE(finding.empty()) << path;
        ASSERT_GT(whole.size(), 10u) << path;
        const std::size_t reports = sweepReports.back();
        // Every other stop right after a find, the rest spread over the
        // sweep; each on the next pair of thread counts.
        for (std::size_t stop = 0; stop < stops; ++stop) {
            const std::size_t cancelAt = stop % 2 == 0 ? finding[stop / 2 * finding.size() / ((stops + 1) / 2)]
                                                       : sweepReports[1 + stop * (sweepReports.size() - 2) / stops];
            const auto [stopThreads, resumeThreads] = threads[stop % std::size(threads)];
            {
                SweepThreads setting(stopThreads);
                Progress progress;
                progress.cancelAt = static_cast<int>(cancelAt);
                auto engine = FullScan(path, &progress);
                ASSERT_EQ(engine->Scan(nullptr), CancelCode) << path;
            }
            SweepThreads setting(resumeThreads);
            Progress progress;
            auto engine = FullScan(path, &progress);
            ASSERT_TRUE(dynamic_cast<IResumableScan&>(*engine).ResumeSavedScan()) << path;
            ASSERT_EQ(engine->Scan(nullptr), 0) << path;
            const auto resumed = Summary(*engine);
            EXPECT_TRUE(resumed == whole) << path << " stopped at report " << cancelAt << " of " << reports << " on "
                                          << stopThreads << " threads, continued on " << resumeThreads << ":\n"
                                          << Difference(resumed, whole);
            EXPECT_EQ(Tree(*engine), wholeTree) << path << " stopped at report " << cancelAt;
            test::TestSession().Registry().DeleteSavedScan(test::TestSession().Registry().GetScanFolder());
        }
    }
}

// What a stopped sweep keeps beside its logs is trusted only whole: damaged,
// the continued scan goes on without it; finished, it is gone.
TEST_F(DeepScan, AContinuedScanSurvivesDamagedSweepStateAndAFinishedOneLeavesNone) {
    const std::string path = dir_.File("mixed.img");
    test::WriteBytes(path, MixedImage());
    auto stateFiles = [] {
        std::vector<std::string> found;
        const std::string folder = test::TestSession().Registry().GetScanFolder();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().ends_with("_Sweep")) found.push_back(entry.path().string());
        return found;
    };
    for (const bool damage : {true, false}) {
        {
            Progress progress;
            progress.cancelAt = 51;
            auto engine = FullScan(path, &progress);
            ASSERT_EQ(engine->Scan(nullptr), CancelCode);
        }
        const auto kept = stateFiles();
        ASSERT_EQ(kept.size(), 2u) << "the FAT and NTFS rebuilds' states";
        for (const std::string& file : kept) {
            auto bytes = test::ReadBytes(file);
            ASSERT_GT(bytes.size(), 40u);
            if (damage) bytes[bytes.size() / 2] ^= 0x5a;
            test::WriteBytes(file, bytes);
        }
        Progress progress;
        auto engine = FullScan(path, &progress);
        ASSERT_TRUE(dynamic_cast<IResumableScan&>(*engine).ResumeSavedScan());
        ASSERT_EQ(engine->Scan(nullptr), 0);
        EXPECT_GT(Summary(*engine).size(), 20u);
        EXPECT_TRUE(stateFiles().empty());
        test::TestSession().Registry().DeleteSavedScan(test::TestSession().Registry().GetScanFolder());
    }
}

TEST_F(DeepScan, FileSystemResultsHideTheirCarvedCopiesAndTheRootMergesAllEngines) {
    Progress progress;
    auto engine = FullScan(test::FixturePath("fat32.img"), &progress);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::vector<ScanLogRecord> all;
    engine->Search(AllCategoryExtensions() + "|*.other", all);
    std::uint64_t keptSector = 0;
    std::map<std::uint64_t, int> carvedInSearch;
    for (const auto& r : all) {
        if (r.engineKind == kEngineFastFat && r.Name() == "kept photo.jpg") {
            keptSector = r.partitionStartSector + r.dataStartSector +
                         (r.entryId - 2) * static_cast<std::uint64_t>(r.clusterBytes / 512);
        }
        if (r.engineKind == kEngineFileType) carvedInSearch[r.locationSector]++;
    }
    ASSERT_NE(keptSector, 0u) << "the quick phase finds the deleted kept photo.jpg";
    std::vector<ScanLogRecord> root;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, root), 0);
    bool seenFolder = false;
    for (std::size_t i = 0; i < root.size(); ++i) {
        if (root[i].isFolder) seenFolder = true;
        EXPECT_FALSE(seenFolder && !root[i].isFolder) << "files come before folders";
        if (i > 0 && root[i].isFolder == root[i - 1].isFolder) {
            EXPECT_LE(AsciiCaseCompare(root[i - 1].Name(), root[i].Name()), 0);
        }
    }
    // Its data lies in free space and is carved too: the root listing shows
    // the carved copy, the search shows the file once, under its own name.
    bool carvedCopyListed = false;
    for (const auto& r : root) {
        if (r.engineKind == kEngineFileType && r.locationSector == keptSector) carvedCopyListed = true;
    }
    EXPECT_TRUE(carvedCopyListed);
    EXPECT_EQ(carvedInSearch.count(keptSector), 0u);
    std::vector<ScanLogRecord> none;
    EXPECT_EQ(engine->ListChildren(nullptr, 1, none), kErrorInvalidParameter);
}

struct ExpectedFile {
    std::string path;  // "Folder/Sub/name.txt", from the root of the rebuilt tree
    std::string sha256;
};

// The fixture scripts' listings: "path size sha256" (NTFS, with a volume
// letter first) or "state path size sha256" (FAT; only "found" files count).
std::vector<ExpectedFile> ReadListing(const std::string& name) {
    const auto bytes = test::ReadBytes(test::FixturePath(name));
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<ExpectedFile> files;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        if (fields.size() == 4) {
            if (fields[0] == "found") files.push_back({fields[1].substr(1), fields[3]});
        } else if (fields.size() == 3) {
            files.push_back({fields[0].substr(2), fields[2]});  // "A/" or "B/": one root for both volumes
        }
    }
    return files;
}

// Formatted and damaged volumes come back with their names and folders, each
// file byte for byte, through the full scan alone.
TEST_F(DeepScan, FormattedVolumesComeBackWithNamesAndFolders) {
    const struct {
        const char* image;
        const char* listing;
        std::int32_t kind;
    } cases[] = {
        // A formatted NTFS volume followed, in the same image, by a second
        // volume the first one's file system does not cover.
        {"ntfs-formatted.img", "ntfs-formatted.expected", kEngineProfessionalNtfs},
        {"formatted-fat32.img", "formatted-fat32.img.manifest", kEngineProfessionalFat},
        {"wiped-fat16.img", "wiped-fat16.img.manifest", kEngineProfessionalFat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        Progress progress;
        auto engine = FullScan(test::FixturePath(c.image), &progress);
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->Scan(nullptr), 0);
        std::vector<ScanLogRecord> all;
        engine->Search(AllCategoryExtensions() + "|*.other", all);
        std::map<std::string, ScanLogRecord> byPath;
        for (const auto& r : all) {
            if (r.engineKind != c.kind) continue;
            std::string folder;
            ASSERT_EQ(engine->GetFullPath(r, &folder), 0);
            std::replace(folder.begin(), folder.end(), '\\', '/');
            // Short names come back lower-cased.
            byPath[AsciiLowerCopy(folder + std::string(r.Name()))] = r;
        }
        auto expected = ReadListing(c.listing);
        for (auto& file : expected) file.path = AsciiLowerCopy(file.path);
        ASSERT_GT(expected.size(), 10u);
        int n = 0;
        for (const auto& file : expected) {
            auto it = byPath.find(file.path);
            if (it == byPath.end() && file.path.find('/') == std::string::npos) {
                // Root files in a later root cluster that nothing ties to the
                // root (its first cluster was cleared) hang in a lost folder.
                it = std::find_if(byPath.begin(), byPath.end(), [&](const auto& entry) {
                    return entry.first.rfind("lostfolder", 0) == 0 &&
                           entry.first.substr(entry.first.find('/') + 1) == file.path;
                });
            }
            ASSERT_NE(it, byPath.end()) << file.path;
            const std::string out = dir_.File(std::string(c.image) + "-" + std::to_string(n++));
            ASSERT_EQ(engine->Recover(&it->second, out, 0), 0) << file.path;
            EXPECT_EQ(test::Sha256Hex(test::ReadBytes(out)), file.sha256) << file.path;
        }
    }
}

TEST_F(DeepScan, TargetsWithoutAQuickEngineOrWithoutAMapAreSweptWhole) {
    for (const char* image : {"detect-ext4.img"}) {
        Progress progress;
        auto engine = FullScan(test::FixturePath(image), &progress);
        ASSERT_NE(engine, nullptr) << image;
        ASSERT_EQ(engine->Scan(nullptr), 0) << image;
        ASSERT_GE(progress.reports.size(), 2u);
        EXPECT_EQ(progress.reports[progress.reports.size() - 2].percent, 110) << image;
        for (const auto& [name, size, sector, kind] : Summary(*engine)) {
            EXPECT_NE(kind, kEngineFastFat);
            EXPECT_NE(kind, kEngineFastNtfs);
        }
    }
}

}  // namespace
}  // namespace sl
