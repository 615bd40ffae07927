/*
 * Tests the path from found records to recovered files: filters are built and rewritten, a search
 * gathers matching records, a selection holds them by key, and a recover job writes them below a
 * destination folder. Most tests use a fake engine with prepared records; the last one scans real
 * images. Results are read from the record list, the job's counters, the recording view and the
 * files on disk. The search and recover jobs find a record's engine through their targets, so the
 * targets have to outlive the job.
 */
#include <gtest/gtest.h>

#include "jobs/FakeEngine.h"
#include "jobs/FileTypeCatalogue.h"
#include "jobs/RecoverJob.h"
#include "jobs/SearchJob.h"
#include "jobs/SearchedSelection.h"
#include "deepscan/EngineFactory.h"
#include "scanlog/FoundRecords.h"
#include "support/TestSupport.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "scanlog/FileCategories.h"

namespace sl {
namespace {

using test::FakeEngine;
using test::FileRecord;
using test::RecordingView;

// The image path is built from the number, so the stage text can be predicted: 1002 gives
// "1002.img". The engine behind the target is a FakeEngine, which is what allows the static_casts
// in the tests below.
ScanTarget TargetWith(std::uint16_t number, std::vector<ScanLogRecord> records) {
    ScanTarget t;
    t.imagePath = "/images/" + std::to_string(number) + ".img";
    t.imageNumber = number;
    auto engine = std::make_unique<FakeEngine>();
    engine->records = std::move(records);
    t.engine = std::move(engine);
    return t;
}

TEST(SearchFilter, RewritingAndBuilding) {
    // Each star becomes a single dot and each literal dot is escaped, while the bar stays as the
    // separator of alternatives.
    EXPECT_EQ(WildcardToPattern("*.jpg|*.png"), ".\\.jpg|.\\.png");
    // The backslash and star together become one backslash: the star is dropped here, not turned
    // into a dot.
    EXPECT_EQ(WildcardToPattern("\\*x"), "\\x");
    // "+" is escaped, so an extension holding it is no longer in the filter.
    EXPECT_EQ(WildcardToPattern("*.c++"), ".\\.c\\+\\+");
    EXPECT_EQ(WildcardToPattern("*.jpg").find(".c++"), std::string::npos);

    SelectedTypes selected;
    // An empty selection means no restriction, so it gives the extensions of all categories, not
    // an empty filter.
    EXPECT_EQ(BuildSearchFilter(selected), AllCategoryExtensions());
    AddTypeContainer(selected, *FindContainer("FileTypeZip"));
    const std::string zip = BuildSearchFilter(selected);
    EXPECT_EQ(zip.rfind("*.7z|*.ace|", 0), 0u) << "map order puts 7z before ace";
    AddTypeContainer(selected, *FindContainer("FileTypeOther"));
    EXPECT_NE(BuildSearchFilter(selected).find("*.other"), std::string::npos);
    // Removing a container takes out its extensions alone; the "other" entry added after it stays.
    RemoveTypeContainer(selected, *FindContainer("FileTypeZip"));
    EXPECT_EQ(BuildSearchFilter(selected), "*.other");
    EXPECT_EQ(FileTypeCatalogue().size(), 6u);
}

// Records are appended target by target, so a.mp4 comes before c.mp4, and b.jpg is left out. The
// engine receives the rewritten pattern, not the wildcard. The stage text is the last one set,
// that of the second target.
TEST(SearchJob, TwoTargetsInOrderWithTheRewrittenFilter) {
    ScanTarget a = TargetWith(1001, {FileRecord("a.mp4", 1, 1001), FileRecord("b.jpg", 2, 1001)});
    ScanTarget b = TargetWith(1002, {FileRecord("c.mp4", 1, 1002)});
    std::vector<ScanLogRecord> found;
    RecordingView view;
    SearchJob job({&a, &b}, "*.mp4", view, test::EnglishText, found);
    job.Run();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Name(), "a.mp4");
    EXPECT_EQ(found[1].Name(), "c.mp4");
    EXPECT_EQ(static_cast<FakeEngine*>(a.engine.get())->lastFilter, ".\\.mp4");
    EXPECT_EQ(view.posted, std::vector<int>{kMessageSearchFinished});
    EXPECT_EQ(view.texts["stage"], "Searching 1002.img");
}

TEST(SearchJob, CancelStopsAtTheTargetAndStillReportsCompletion) {
    ScanTarget a = TargetWith(1001, {FileRecord("a.mp4", 1, 1001)});
    ScanTarget b = TargetWith(1002, {FileRecord("c.mp4", 1, 1002)});
    std::vector<ScanLogRecord> found;
    RecordingView view;
    SearchJob job({&a, &b}, "*.mp4", view, test::EnglishText, found);
    // The flag is set before Run, yet the first target is still searched. It takes effect after
    // that target, so one record is kept and the second engine's record is missing.
    job.Control().cancelled = true;
    job.Run();
    EXPECT_EQ(found.size(), 1u) << "records found before the cancel stay";
    EXPECT_EQ(view.posted, std::vector<int>{kMessageSearchFinished});
}

// The window still closes as done; the empty posted list is what tells this case from a finished
// or cancelled search.
TEST(SearchJob, ATargetWithoutEngineEndsWithoutTellingTheMainWindow) {
    ScanTarget a;
    a.imagePath = "/x.img";
    std::vector<ScanLogRecord> found;
    RecordingView view;
    SearchJob({&a}, "*.jpg", view, test::EnglishText, found).Run();
    EXPECT_EQ(view.closeCode, kCloseDone);
    EXPECT_TRUE(view.posted.empty());
}

// An empty extension list keeps everything, including README, which has no extension. Otherwise
// the star, the dot and the letter case make no difference, so {"*.jpg", "PNG"} keeps two of the
// three. An empty category list likewise means all categories.
TEST(RecoverSelection, ExtensionsInAnyFormAndCategoriesByName) {
    const std::vector<ScanLogRecord> found = {FileRecord("a.JPG", 1), FileRecord("b.png", 2),
                                              FileRecord("README", 3)};
    const std::pair<std::vector<std::string>, std::size_t> cases[] = {
        {{}, 3}, {{"jpg"}, 1}, {{".JPG"}, 1}, {{"*.jpg", "PNG"}, 2}, {{"txt"}, 0}};
    for (const auto& [extensions, kept] : cases) EXPECT_EQ(SelectByExtensions(found, extensions).size(), kept);

    std::string photo, all, none, error;
    ASSERT_TRUE(BuildCategoryFilter({"Photo"}, &photo, &error));
    ASSERT_TRUE(BuildCategoryFilter({}, &all, &error));
    EXPECT_NE(photo.find("*.jpg"), std::string::npos);
    EXPECT_EQ(photo.find("*.mp3"), std::string::npos);
    EXPECT_NE(all.find("*.mp3"), std::string::npos);
    // One unknown name makes the whole call fail, even beside another entry, and the message
    // quotes that name.
    EXPECT_FALSE(BuildCategoryFilter({"photo", "bogus"}, &none, &error));
    EXPECT_NE(error.find("unknown type 'bogus'"), std::string::npos);
}

TEST(RecoverNames, CategoryFoldersAndUniquePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"song.rm", "audio"}, {"clip.ts", "video"}, {"x.jp", "photo"}, {"a.b.jpg", "photo"},
        {"README", "others"}, {"data.bin", "others"}, {"REPORT.PDF", "document"}, {"x.7z", "archive"}};
    // The text after the last dot decides, whatever its case, so "a.b.jpg" is a photo. No
    // extension or an unknown one leads to "others".
    for (const auto& [name, folder] : cases) EXPECT_EQ(CategoryFolderOf(name), folder) << name;

    test::TempDir dir;
    const std::string a = dir.File("a.b.jpg");
    // A path that is free comes back unchanged. The file itself is not created, so the tests write
    // it to cause the clash that makes the next call add a number.
    EXPECT_EQ(MakeUniquePath(a), a);
    test::WriteBytes(a, {1});
    // The number goes before the last extension only, and counts up until a free name is found.
    // Without an extension it goes at the end.
    EXPECT_EQ(MakeUniquePath(a), dir.File("a.b(1).jpg"));
    test::WriteBytes(dir.File("a.b(1).jpg"), {1});
    EXPECT_EQ(MakeUniquePath(a), dir.File("a.b(2).jpg"));
    test::WriteBytes(dir.File("noext"), {1});
    EXPECT_EQ(MakeUniquePath(dir.File("noext")), dir.File("noext(1)"));

    // Found names reach 260 bytes; a component longer than 255 cannot be
    // created, so the name before the extension is cut at a character boundary.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\u65E5";  // three bytes each
    const std::string longPath = MakeUniquePath(dir.File(wide + ".jpg"));
    // ".jpg" leaves 255 - 4 = 251 bytes for the name. 83 whole characters take 249 of them, and an
    // 84th would need 252.
    EXPECT_EQ(longPath, dir.File(wide.substr(0, 83 * 3) + ".jpg"));
    test::WriteBytes(longPath, {1});
    // The added "(1)" takes three more bytes, so 248 remain. 82 characters take 246; the cut must
    // allow for the number, or the new name would be too long again.
    EXPECT_EQ(MakeUniquePath(dir.File(wide + ".jpg")), dir.File(wide.substr(0, 82 * 3) + "(1).jpg"));
}

// Five entries, each a different case: two files of the same name, one whose read fails, one whose
// name holds path separators, and one whose image number 4242 matches no target.
TEST(RecoverJob, ClashingNamesFailuresAndCounts) {
    test::TempDir dir;
    ScanTarget t = TargetWith(1001, {});
    Selection selection;
    for (const auto& r : {FileRecord("b.png", 1), FileRecord("b.png", 2), FileRecord("broken.jpg", 3, 1001, 99),
                          FileRecord("../../escape.txt", 4), FileRecord("lost.jpg", 5, 4242)}) {
        // The key tells the two b.png records apart although their names are equal; otherwise one
        // would replace the other and the total would be 4.
        selection[MakeSelectionKey(r)] = r;
    }
    RecordingView view;
    RecoverJob job({&t}, selection, dir.path() + "/", view, test::EnglishText);
    job.Run();
    EXPECT_TRUE(PathExists(dir.File("photo/b.png")));
    EXPECT_TRUE(PathExists(dir.File("photo/b(1).png")));
    // The slashes are removed and the dots kept, so "../../escape.txt" becomes a plain file name
    // in the category folder.
    EXPECT_TRUE(PathExists(dir.File("document/....escape.txt"))) << "a hostile name stays inside the destination";
    EXPECT_EQ(job.TotalCount(), 5u);
    EXPECT_EQ(job.DoneCount(), 5u);
    EXPECT_EQ(job.FailedCount(), 2u) << "the unreadable file and the entry without an engine";
    ASSERT_EQ(view.rows.size(), 4u) << "the entry without an engine adds no row";
    EXPECT_TRUE(view.rows[2].second);
    EXPECT_TRUE(view.visible["FinishBtn"]);
    EXPECT_FALSE(view.visible["CancelBtn"]);
    // This text dates from the fourth entry: 3 recovered and 1 failed. The entry without an engine
    // raises the counters afterwards but does not refresh the text, so the counters say 5 done and
    // 2 failed.
    EXPECT_EQ(view.texts["recovered"], "Done 4 of 5, 3 recovered, 1 failed");
}

TEST(RecoverJob, EmptySelectionAndFolderCounts) {
    test::TempDir dir;
    ScanTarget t = TargetWith(1001, {});
    RecordingView view;
    Selection none;
    RecoverJob empty({&t}, none, dir.path(), view, test::EnglishText);
    // With nothing to recover the job still reaches its end state and shows the finish button.
    empty.Run();
    EXPECT_EQ(empty.TotalCount(), 0u);
    EXPECT_TRUE(view.visible["FinishBtn"]);

    static_cast<FakeEngine*>(t.engine.get())->folderFiles = {"one.txt", "two.txt", "three.txt"};
    ScanLogRecord folder = FileRecord("Holiday", 9);
    // Marks the record as a folder, so the engine's three folder files stand behind a single
    // selected entry.
    folder.isFolder = 1;
    Selection one{{MakeSelectionKey(folder), folder}};
    RecordingView folderView;
    RecoverJob job({&t}, one, dir.path(), folderView, test::EnglishText);
    job.Run();
    EXPECT_EQ(job.TotalCount(), 1u);
    // The total counts selected entries while the done count goes by files, so done can exceed the
    // total, here 3 against 1.
    EXPECT_EQ(job.DoneCount(), 3u) << "each file inside a folder counts as done";
}

// The flag is set before Run, so the cancel is seen early and the second file is not written. The
// job ends as finished and cancelled, but unlike a completed one it does not show the finish
// button.
TEST(RecoverJob, CancelEndsTheJobAtTheNextReport) {
    test::TempDir dir;
    ScanTarget t = TargetWith(1001, {});
    Selection selection;
    for (const auto& r : {FileRecord("a.png", 1), FileRecord("b.png", 2)}) selection[MakeSelectionKey(r)] = r;
    RecordingView view;
    RecoverJob job({&t}, selection, dir.path(), view, test::EnglishText);
    job.Control().cancelled = true;
    job.Run();
    EXPECT_TRUE(job.WasCancelled());
    EXPECT_TRUE(job.Control().finished);
    EXPECT_FALSE(view.visible["FinishBtn"]);
    EXPECT_FALSE(PathExists(dir.File("photo/b.png")));
}

TEST(RecoverJob, KeepsTheFoundTimes) {
    test::TempDir dir;
    ScanTarget t = TargetWith(1001, {});
    ScanLogRecord r = FileRecord("dated.txt", 1);
    r.engineKind = 0;  // NTFS keeps UTC
    // The write and access times differ, so the check on the modification time would notice if the
    // two were swapped.
    r.writeTime = FileTimeFromUnix(1'600'000'000, 0);
    r.accessTime = FileTimeFromUnix(1'650'000'000, 0);
    Selection selection{{MakeSelectionKey(r), r}};
    RecordingView view;
    RecoverJob({&t}, selection, dir.path(), view, test::EnglishText).Run();
    std::int64_t s = 0, ns = 0;
    ASSERT_EQ(FileModificationTime(dir.File("document/dated.txt"), &s, &ns), 0);
    EXPECT_EQ(s, 1'600'000'000);
}

// The command line's selection keeps counts only and reads the files again
// while copying: it must hand over exactly what a Selection of the gathered
// list holds, in its key order, over several engine kinds and partitions;
// a sink sees what a search's list holds.
TEST(SearchedSelection, HandsOverTheGatheredSelectionInKeyOrder) {
    struct Case {
        std::string image;
        int kind;
        std::vector<std::string> extensions;
    };
    const std::vector<Case> cases = {
        {"fat32.img", kScanKindFull, {}},
        {"fat32.img", kScanKindFull, {"JPG", "*.txt"}},
        {"partition-disks/mbr-disk.img", kScanKindFull, {}},
        {"partition-disks/gpt-disk.img", kScanKindQuick, {}},
    };
    std::string filter, error;
    ASSERT_TRUE(BuildCategoryFilter({}, &filter, &error));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // Each case begins a new scan in the shared session, so its files are not mixed with those
        // of the case before.
        test::TestSession().Registry().BeginNewScan();
        ScanTarget target;
        target.imagePath = test::FixturePath(c.image);
        target.imageNumber = kFirstImageNumber;
        target.engine = CreateImageEngine(target.imagePath, kFirstImageNumber, c.kind, test::SharedTestSession());
        ASSERT_NE(target.engine, nullptr);
        ASSERT_EQ(target.engine->Scan(nullptr), 0);

        RecordingView view;
        std::vector<ScanLogRecord> found;
        // The same scanned engine is searched again for the list, the sink and the counter, so all
        // of them must find the same records in the same order.
        SearchJob({&target}, filter, view, test::EnglishText, found).Run();
        std::vector<ScanLogRecord> sunk;
        FoundListSink sink(sunk);
        SearchJob({&target}, filter, view, test::EnglishText, sink).Run();
        ASSERT_EQ(sunk.size(), found.size());
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(MakeSelectionKey(sunk[i]), MakeSelectionKey(found[i]));

        // The Selection is walked in key order, and that is the order in which ForEach has to hand
        // the records over.
        const Selection expected = SelectByExtensions(found, c.extensions);
        SearchedSelection selection({&target}, filter, c.extensions);
        // The counting search has to run before Count and ForEach, because it is what fills the
        // selection's counts.
        SearchJob({&target}, filter, view, test::EnglishText, selection.Counter()).Run();
        ASSERT_EQ(selection.Count(), expected.size());
        std::set<int> kinds;
        auto want = expected.begin();
        selection.ForEach([&](const ScanLogRecord& r) {
            EXPECT_TRUE(want != expected.end());
            // EXPECT_TRUE only records a failure and goes on, so this return is needed to keep the
            // end iterator from being dereferenced when too many records arrive.
            if (want == expected.end()) return false;
            EXPECT_EQ(MakeSelectionKey(r), want->first);
            EXPECT_EQ(r.Name(), want->second.Name());
            EXPECT_EQ(r.locationSector, want->second.locationSector);
            kinds.insert(r.engineKind);
            ++want;
            return true;
        });
        // Together with the check inside the loop this proves that no record was missing and none
        // was surplus.
        EXPECT_TRUE(want == expected.end());
        if (c.extensions.empty() && c.kind == kScanKindFull) {
            EXPECT_GT(kinds.size(), 1u) << "several engine kinds";
        }

        // Stopping hands over no more.
        std::size_t handed = 0;
        // The first call makes handed 1 and asks for more; the second makes it 2 and returns
        // false. A count above 2 would mean that the stop was ignored, and a shorter selection
        // simply ends sooner.
        selection.ForEach([&](const ScanLogRecord&) { return ++handed < 2; });
        EXPECT_EQ(handed, std::min<std::size_t>(2, expected.size()));
    }
}

}  // namespace
}  // namespace sl
