/*
 * Checks the read side of the scan log: listing a folder, counting files below it, building a
 * record's path and searching by extension. Each test fills a ScanLogStore in its own temporary
 * folder, adding records under the key of their parent folder, and flushes before it reads single
 * records back by number. Results are mostly compared as lists of names in the order returned, so
 * the sort order is tested along with the contents. Later tests damage or enlarge the record file
 * directly to see how the queries cope.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IFileRecoveryParse.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "scanlog/ScanLogTestSupport.h"
#include "scanlog/ScanLogStore.h"

namespace sl {
namespace {

using test::LogFolder;
using test::MakeRecord;

std::vector<std::string> Names(const std::vector<ScanLogRecord>& list) {
    std::vector<std::string> names;
    for (const auto& record : list) names.emplace_back(record.Name());
    return names;
}

// A FAT32-like tree: root (id 2) with Docs (id 7) holding Work (id 9).
class QueriesTest : public ::testing::Test {
protected:
    // The number after the folder flag is the entry id, and a folder's children are filed under a
    // key made from its depth and that id. The final flush lets Read fetch records by number.
    void SetUp() override {
        ASSERT_EQ(store_.OpenInFolder(log_.Folder(), LogFolder::kLogName), 0);
        docs_ = Add(root_, "Docs", true, 7);
        Add(root_, "b.TXT", false, 20);
        Add(root_, "A.txt", false, 21);
        Add(root_, "a.TXT", false, 22);
        Add(root_, "Zeta", true, 8);
        Add(root_, "broken.jpg", false, 23, 0);   // overwritten photo
        Add(root_, "broken.mp3", false, 24, 0);   // not a photo: shown
        work_ = Add(MakeFolderKey(1, 7), "Work", true, 9);
        Add(MakeFolderKey(1, 7), "notes.txt", false, 25);
        deep_ = Add(MakeFolderKey(2, 9), "report.docx", false, 26);
        Add(MakeFolderKey(2, 9), "old.png", false, 27, 0);
        ASSERT_EQ(store_.Flush(), 0);
    }

    // Returns the record's number in the log, which is what Read takes, not its entry id. A
    // `valid` of 0 marks the contents as overwritten.
    std::uint32_t Add(FolderKey parent, const std::string& name, bool folder, std::uint32_t id, int valid = 1) {
        return LogFolder::Add(store_, parent, MakeRecord(name, folder, id, valid));
    }

    ScanLogRecord Read(std::uint32_t number) {
        ScanLogRecord record;
        EXPECT_EQ(store_.ReadRecord(number, &record), 0);
        return record;
    }

    LogFolder log_;
    ScanLogStore store_;
    const FolderKey root_ = MakeFolderKey(0, 2);
    std::uint32_t docs_ = 0;
    std::uint32_t work_ = 0;
    std::uint32_t deep_ = 0;
};

TEST_F(QueriesTest, ListChildrenSortsFilesFirstAndKeepsEqualNamesInOrder) {
    std::vector<ScanLogRecord> list;
    ASSERT_EQ(store_.ListChildren(root_, list), 0);
    // Case is ignored, so "A.txt" and "a.TXT" are equal and stay in the order they were added. The
    // overwritten photo is left out while the overwritten mp3 is listed.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.txt", "a.TXT", "b.TXT", "broken.mp3", "Docs", "Zeta"}));

    // Key 0 is the first folder of the map; an unknown key lists nothing and adds no list.
    std::vector<ScanLogRecord> first;
    ASSERT_EQ(store_.ListChildren(0, first), 0);
    EXPECT_EQ(Names(first), Names(list));
    std::vector<ScanLogRecord> none;
    ASSERT_EQ(store_.ListChildren(MakeFolderKey(1, 99), none), 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(store_.FolderChildren().count(MakeFolderKey(1, 99)), 0u);

    // The caller's earlier records are sorted in with the new ones.
    std::vector<ScanLogRecord> appended{MakeRecord("aaa", true, 1), MakeRecord("zzz", false, 2)};
    ASSERT_EQ(store_.ListChildren(MakeFolderKey(2, 9), appended), 0);
    // Files come before folders, so "zzz" precedes the folder "aaa" despite its name. The
    // overwritten "old.png" is missing here too.
    EXPECT_EQ(Names(appended), (std::vector<std::string>{"report.docx", "zzz", "aaa"}));
}

TEST_F(QueriesTest, RecordOrderIsStableOnEqualNames) {
    std::vector<ScanLogRecord> list;
    // Every name is equal once case is ignored, and every third record is a folder, so only the
    // folder flag and the original position can decide the order. At 40 records an unstable sort
    // is likely to show, since common std::sort implementations handle only shorter ranges by
    // insertion.
    for (std::uint32_t i = 0; i < 40; ++i) {
        list.push_back(MakeRecord(i % 2 ? "same.TXT" : "SAME.txt", i % 3 == 0, i));
    }
    SortByRecordOrder(list);
    std::vector<std::uint32_t> order;
    for (const auto& record : list) order.push_back(record.entryId);
    std::vector<std::uint32_t> expected;
    // The files 1, 2, 4, 5 up to 38 come first, then the folders 0, 3, 6 up to 39.
    for (std::uint32_t i = 0; i < 40; ++i) {
        if (i % 3 != 0) expected.push_back(i);
    }
    for (std::uint32_t i = 0; i < 40; i += 3) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

TEST_F(QueriesTest, CountFilesCountsEveryLevelWithOverwrittenPhotos) {
    std::uint32_t count = 0;
    ASSERT_EQ(store_.CountFiles(root_, &count), 0);
    // Folders themselves are not counted, but overwritten photos are, unlike in ListChildren:
    // "broken.jpg" is one of the five in the root and "old.png" one of the two in Work.
    EXPECT_EQ(count, 8u);  // 5 in the root, 1 in Docs, 2 in Work
    ASSERT_EQ(store_.CountFiles(MakeFolderKey(1, 7), &count), 0);
    EXPECT_EQ(count, 3u);
    // An unknown folder is not an error; it sets the count to 0, replacing the 3 from the call
    // before.
    ASSERT_EQ(store_.CountFiles(MakeFolderKey(3, 1), &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(QueriesTest, FullPathNamesEachAncestorFollowedByABackslash) {
    std::string path;
    ASSERT_EQ(store_.GetFullPath(Read(deep_), &path), 0);
    // The path holds the ancestors only, without the record's own name and without the root. An
    // entry directly in the root therefore gets an empty path.
    EXPECT_EQ(path, "Docs\\Work\\");
    ASSERT_EQ(store_.GetFullPath(Read(work_), &path), 0);
    EXPECT_EQ(path, "Docs\\");
    ASSERT_EQ(store_.GetFullPath(Read(docs_), &path), 0);
    EXPECT_EQ(path, "");

    // Entries added after the first lookup are found too.
    const std::uint32_t later = Add(MakeFolderKey(2, 9), "later.txt", false, 30);
    ASSERT_EQ(store_.Flush(), 0);
    ASSERT_EQ(store_.GetFullPath(Read(later), &path), 0);
    EXPECT_EQ(path, "Docs\\Work\\");
}

TEST_F(QueriesTest, FullPathFallsBackToFolderRecordsWithoutNameEntries) {
    // A folder record added without its name entry is found in the record file.
    ScanLogRecord folder = MakeRecord("Unnamed", true, 50);
    const std::uint32_t number = store_.AddRecord(folder);
    // The null argument leaves out the name entry, so the lookup has to fall back to the record
    // itself. That is read from the file, so the flush below must come first.
    store_.AddChild(root_, number, 50, nullptr);
    const std::uint32_t file = Add(MakeFolderKey(1, 50), "inside.bin", false, 51);
    ASSERT_EQ(store_.Flush(), 0);
    std::string path;
    ASSERT_EQ(store_.GetFullPath(Read(file), &path), 0);
    EXPECT_EQ(path, "Unnamed\\");
}

TEST(ScanLogQueriesTest, FullPathOfACycleEnds) {
    LogFolder log;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), "log"), 0);
    // Two folders each listed inside the other.
    const std::uint32_t a = LogFolder::Add(store, MakeFolderKey(1, 20), MakeRecord("A", true, 10));
    LogFolder::Add(store, MakeFolderKey(1, 10), MakeRecord("B", true, 20));
    ASSERT_EQ(store.Flush(), 0);
    ScanLogRecord record;
    ASSERT_EQ(store.ReadRecord(a, &record), 0);
    std::string path;
    ASSERT_EQ(store.GetFullPath(record, &path), 0);
    // From A the walk goes up to B (id 20), whose parent is A (id 10) again. It stops there, so A
    // does not appear in its own path.
    EXPECT_EQ(path, "B\\");
    std::uint32_t count = 0;
    EXPECT_EQ(store.CountFiles(MakeFolderKey(1, 10), &count), 0);
}

TEST(ScanLogQueriesTest, DeepChainClosingOnItselfGivesEveryNameOnce) {
    LogFolder log;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), "log"), 0);
    // Forty folders each inside the one before; the first inside the last.
    constexpr std::uint32_t kDepth = 40;
    // F0 is filed under the key of the last folder, id 100 + 39 = 139. Climbing from the file
    // passes F39 down to F0 and would then reach F39 again, where it must stop.
    LogFolder::Add(store, MakeFolderKey(kDepth, 100 + kDepth - 1), MakeRecord("F0", true, 100));
    std::string expected = "F0\\";
    for (std::uint32_t i = 1; i < kDepth; ++i) {
        LogFolder::Add(store, MakeFolderKey(i, 100 + i - 1), MakeRecord("F" + std::to_string(i), true, 100 + i));
        expected += "F" + std::to_string(i) + "\\";
    }
    const std::uint32_t file = LogFolder::Add(store, MakeFolderKey(kDepth, 100 + kDepth - 1), MakeRecord("x", false, 1));
    ASSERT_EQ(store.Flush(), 0);
    ScanLogRecord record;
    ASSERT_EQ(store.ReadRecord(file, &record), 0);
    std::string path;
    ASSERT_EQ(store.GetFullPath(record, &path), 0);
    EXPECT_EQ(path, expected);
}

struct SearchCase {
    const char* filter;
    std::vector<std::string> expected;
};

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(store_.OpenInFolder(log_.Folder(), "log"), 0);
        for (const char* name : {"b.png", "A.JPG", "c.gif", "README", "x.qqq", "broken.jpg", "song.mp3",
                                 "clip.rm", "trailing."}) {
            // Only "broken.jpg" is marked as overwritten. Neither it nor the folder "folder.jpg"
            // added below appears in the results expected for ".jpg".
            LogFolder::Add(store_, 2, MakeRecord(name, false, 1, std::string(name) == "broken.jpg" ? 0 : 1));
        }
        LogFolder::Add(store_, 2, MakeRecord("folder.jpg", true, 3));
    }
    LogFolder log_;
    ScanLogStore store_;
};

// "trailing." has an empty extension, so each filter that is not empty finds it. "clip.rm" is
// missing from the ".other" results because a category lists its extension, unlike that of
// "x.qqq".
TEST_F(SearchTest, FindsRecordsWhoseExtensionOccursInTheFilter) {
    const SearchCase cases[] = {
        // As the search job rewrites "*.jpg|*.png".
        {".\\.jpg|.\\.png", {"A.JPG", "b.png", "trailing."}},
        {".\\.mp3", {"song.mp3", "trailing."}},
        // Names without an extension or with one no category lists.
        {".\\.other", {"README", "trailing.", "x.qqq"}},
        {".\\.gif|.\\.other", {"c.gif", "README", "trailing.", "x.qqq"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<ScanLogRecord> list;
        // The call returns 1 for a completed search even when nothing matches, as with the empty
        // filter.
        EXPECT_EQ(store_.Search(c.filter, list), 1) << c.filter;
        EXPECT_EQ(Names(list), c.expected) << c.filter;
    }
}

// Notes the percentage and asks the search to stop; Watch below notes it and returns 0 to let the
// search go on.
int Cancel(void* userData, int percent, int) {
    auto* calls = static_cast<std::vector<int>*>(userData);
    calls->push_back(percent);
    return CancelCode;
}

int Watch(void* userData, int percent, int) {
    static_cast<std::vector<int>*>(userData)->push_back(percent);
    return 0;
}

TEST(ScanLogQueriesTest, SearchStopsAfterTheBlockItsCallbackCancels) {
    LogFolder log;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), "log"), 0);
    // Three-digit names keep sorted order equal to the order of adding, so the first and last
    // names show which records were read. There is no flush here, yet the search must find all
    // 500.
    for (std::uint32_t i = 0; i < 500; ++i) LogFolder::Add(store, 2, MakeRecord(fmt::format("{:03}.jpg", i), false, i));

    std::vector<int> calls;
    store.SetSearchCallback(Watch, &calls);
    std::vector<ScanLogRecord> all;
    EXPECT_EQ(store.Search(".\\.jpg", all), 1);
    EXPECT_EQ(all.size(), 500u);
    // The callback runs after each block of 200 records: 200 of 500 is 40 percent, 400 is 80, and
    // the shorter last block makes 100.
    EXPECT_EQ(calls, (std::vector<int>{40, 80, 100}));

    calls.clear();
    store.SetSearchCallback(Cancel, &calls);
    std::vector<ScanLogRecord> some;
    EXPECT_EQ(store.Search(".\\.jpg", some), CancelCode);
    EXPECT_EQ(calls, std::vector<int>{40});
    // Cancelling keeps what was found so far: the whole first block, "000.jpg" to "199.jpg".
    ASSERT_EQ(some.size(), 200u);
    EXPECT_EQ(some.front().Name(), "000.jpg");
    EXPECT_EQ(some.back().Name(), "199.jpg");
}

TEST(ScanLogQueriesTest, SearchOfAMissingOrTornRecordFile) {
    ScanLogStore unopened;
    std::vector<ScanLogRecord> list;
    EXPECT_EQ(unopened.Search(".\\.jpg", list), 0);

    LogFolder log;
    {
        // The inner scope closes the store, so both records are in the file before it is cut.
        ScanLogStore store;
        ASSERT_EQ(store.OpenInFolder(log.Folder(), "log"), 0);
        LogFolder::Add(store, 2, MakeRecord("one.jpg", false, 1));
        LogFolder::Add(store, 2, MakeRecord("two.jpg", false, 2));
    }
    File file;
    ASSERT_EQ(OpenReadWrite(log.Folder() + "log", false, &file), 0);
    // Leaves one whole record and 200 bytes of the second.
    ASSERT_EQ(file.Truncate(kScanLogRecordBytes + 200), 0);
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), "log"), 0);
    EXPECT_EQ(store.Search(".\\.jpg", list), 1);
    EXPECT_EQ(Names(list), std::vector<std::string>{"one.jpg"});
    std::vector<ScanLogRecord> children;
    // Search skips the torn record and still succeeds, but the folder still lists two children, so
    // ListChildren reports the read fault. The child read before it stays in the list.
    EXPECT_EQ(store.ListChildren(2, children), kErrorReadFault);
    EXPECT_EQ(Names(children), std::vector<std::string>{"one.jpg"});
}

TEST(ScanLogQueriesTest, LargeRecordFileSearchesOnlyListedCategories) {
    LogFolder log;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), "log"), 0);
    LogFolder::Add(store, 2, MakeRecord("x.qqq", false, 1));
    LogFolder::Add(store, 2, MakeRecord("y.jpg", false, 2));
    // The file is resized through a second handle, so the two records must be on disk first.
    ASSERT_EQ(store.Flush(), 0);
    // The rest of a 128 MiB file: zero records, nameless files.
    File file;
    ASSERT_EQ(OpenReadWrite(log.Folder() + "log", false, &file), 0);
    ASSERT_EQ(file.Truncate(0x8000000), 0);
    std::vector<ScanLogRecord> list;
    // At this size ".other" finds nothing, neither "x.qqq" nor the nameless zero records, although
    // a small file would give "x.qqq" for the same filter. Only the listed ".jpg" is searched.
    EXPECT_EQ(store.Search(".\\.jpg|.\\.other", list), 1);
    EXPECT_EQ(Names(list), std::vector<std::string>{"y.jpg"});
}

}  // namespace
}  // namespace sl
