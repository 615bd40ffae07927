// The FAT quick scan over images made by mkfs.fat and mtools
// (tests/fixtures/make-fat-images.sh): what it finds, what it copies out, and
// how it ends on damaged images.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "deepscan/EngineFactory.h"
#include "fat/CFastFatRecovery.h"
#include "fat/FatNames.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/SavedScanRegistry.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::FixturePath;
using test::ReadBytes;
using test::Sha256Hex;
using test::TempDir;

// Each test process has a data folder of its own (tests/support/TestMain.cpp);
// the registry is read from it anew.
void StartWithFreshRegistry() {
    test::TestSession().Registry().Load();
}

struct ManifestEntry {
    bool overwritten = false;
    std::uint64_t size = 0;
    std::string sha256;
};

// Path ("/Documents/report ÄÖÜ 2020.txt") -> what the script wrote there.
std::map<std::string, ManifestEntry> ReadManifest(const std::string& image) {
    std::map<std::string, ManifestEntry> manifest;
    for (const auto& line : test::ReadManifest(test::FixturePath(image + ".manifest"))) {
        // Any state other than "overwritten" leaves the flag false, and the tests then expect the
        // file to be listed and to copy out whole.
        manifest[line.path] = {line.state == "overwritten", std::stoull(line.size), line.digest};
    }
    return manifest;
}

// The name a deleted file is listed under: its long name, or, where the
// tools kept only an 8.3 name, that name lowered with "!" for its first byte.
std::string ShownPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string base = path.substr(slash + 1);
    const std::size_t dot = base.find('.');
    // An 8.3 name has one dot, 1 to 8 characters before it and at most 3 after it. A name without
    // a dot is not treated as short here.
    bool shortOnly = dot != std::string::npos && dot >= 1 && dot <= 8 && base.size() - dot - 1 <= 3 &&
                     base.find('.', dot + 1) == std::string::npos;
    bool lower = false, upper = false;
    for (char c : base) {
        // A space, a dash or a byte of a UTF-8 sequence rules a short name out. The cast is needed
        // because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') shortOnly = false;
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    // Mixed case needs a long name too, so such a path is returned unchanged.
    if (!shortOnly || (lower && upper)) return path;
    // Deleting overwrites the first byte of the 8.3 name, so that letter is lost: "/HIGH.JPG" is
    // shown as "/!igh.jpg". A name such as "Photo 01.jpg" has left this function above.
    std::string shown = "!";
    for (std::size_t i = 1; i < base.size(); ++i) shown.push_back(AsciiLower(base[i]));
    // Just the last part is altered; the folders above keep their names.
    return path.substr(0, slash + 1) + shown;
}

struct Found {
    ScanLogRecord record;
    int level = 0;  // level of the folder the record lies in
};

// Every listed record by path, walking the tree as a browser would.
std::map<std::string, Found> ListTree(CFastFatRecovery& engine) {
    std::map<std::string, Found> found;
    // The lambda needs a named std::function, captured by reference, to be able to call itself.
    std::function<void(const ScanLogRecord*, int, const std::string&)> walk =
        [&](const ScanLogRecord* folder, int level, const std::string& prefix) {
            std::vector<ScanLogRecord> children;
            EXPECT_EQ(engine.ListChildren(folder, level, children), 0);
            for (const ScanLogRecord& child : children) {
                const std::string path = prefix + "/" + std::string(child.Name());
                found[path] = {child, level};
                // The limit bounds the recursion on damaged images whose folders may contain one
                // another: entries at level 16 are still listed but not entered.
                if (child.isFolder != 0 && level < 16) walk(&child, level + 1, path);
            }
        };
    walk(nullptr, 0, "");
    return found;
}

// Every record of the log, listed or not.
std::vector<ScanLogRecord> AllRecords(CFastFatRecovery& engine) {
    std::vector<ScanLogRecord> records;
    // Flushing first lets records the store may still hold back be read below.
    EXPECT_EQ(engine.Store()->Flush(), 0);
    // Record numbers start at 1, so the count itself is the last valid number.
    for (std::uint32_t n = 1; n <= engine.GetRecordCount(); ++n) {
        ScanLogRecord record;
        EXPECT_EQ(engine.Store()->ReadRecord(n, &record), 0);
        records.push_back(record);
    }
    return records;
}

// The parameter is the image name. GoogleTest builds a new object for each test, so every test has
// its own engine and a scan of its own, and none sees the state another left behind.
class FatImageTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { StartWithFreshRegistry(); }
    void SetUp() override {
        // The new scan is begun before the image is opened, so that this test's log does not mix
        // with that of the test before.
        test::TestSession().Registry().BeginNewScan();
        // The number 1001 must come back as the root label of the records.
        ASSERT_EQ(engine_.OpenImage(FixturePath(GetParam()), 1001), 0);
        ASSERT_EQ(engine_.Scan(nullptr), 0);
        manifest_ = ReadManifest(GetParam());
        // Several tests loop over the manifest and would pass without checking anything if it were
        // empty.
        ASSERT_FALSE(manifest_.empty());
    }
    CFastFatRecovery engine_{test::SharedTestSession()};
    std::map<std::string, ManifestEntry> manifest_;
};

TEST_P(FatImageTest, FindsExactlyTheDeletedFilesWithTheirFolderPaths) {
    const auto found = ListTree(engine_);
    std::set<std::string> files;
    for (const auto& [path, item] : found) {
        if (item.record.isFolder == 0) files.insert(path);
    }
    // Overwritten photos are in the log but hidden from listings.
    std::set<std::string> expected;
    for (const auto& [path, entry] : manifest_) {
        // Only photos are left out: other overwritten files have no such header check here and are
        // still expected in the listing.
        if (!(entry.overwritten && path.ends_with(".jpg"))) expected.insert(ShownPath(path));
    }
    // Comparing whole sets catches a missing file and one listed by mistake alike.
    EXPECT_EQ(files, expected);

    // The path the store gives agrees with the tree.
    const Found& deep = found.at("/Documents/Level Two/Level Three/deep file é.txt");
    std::string path;
    EXPECT_EQ(engine_.GetFullPath(deep.record, &path), 0);
    EXPECT_EQ(path, "Documents\\Level Two\\Level Three\\");
    // The file lies below three folders, and the root is level 0.
    EXPECT_EQ(deep.level, 3);
    EXPECT_EQ(deep.record.engineKind, kEngineFastFat);
    EXPECT_EQ(deep.record.rootLabel, 1001);
    EXPECT_EQ(deep.record.size, manifest_.at("/Documents/Level Two/Level Three/deep file é.txt").size);
    EXPECT_EQ(deep.record.clusterBytes, static_cast<std::int32_t>(engine_.Volume().ClusterBytes()));
    EXPECT_EQ(deep.record.dataStartSector, engine_.Volume().dataStart);
}

TEST_P(FatImageTest, MarksFoldersDeletedOnlyWhenTheyOrAFolderAboveAreDeleted) {
    const auto found = ListTree(engine_);
    // The value is the expected folderDeleted flag. "Sub Folder" lies in a deleted folder.
    const std::map<std::string, int> folders = {
        {"/Documents", 0}, {"/Documents/Level Two", 0}, {"/Documents/Level Two/Level Three", 0},
        {"/Old Projects", 1}, {"/Old Projects/Sub Folder", 1}};
    for (const auto& [path, deleted] : folders) {
        ASSERT_TRUE(found.count(path)) << path;
        EXPECT_EQ(found.at(path).record.isFolder, 1) << path;
        EXPECT_EQ(found.at(path).record.folderDeleted, deleted) << path;
        EXPECT_EQ(found.at(path).record.locationSector, 0U) << path;
    }
    // Folders holding no found file are not written.
    for (const auto& [path, item] : found) {
        if (item.record.isFolder != 0) {
            // With the loop above, this makes the folder set exact: all five must be there and no
            // others.
            EXPECT_TRUE(folders.count(path)) << path;
        }
    }
}

TEST_P(FatImageTest, CopiesEveryDeletedFileThatWasNotOverwrittenByteForByte) {
    const auto found = ListTree(engine_);
    TempDir out;
    int copied = 0;
    for (const auto& [path, entry] : manifest_) {
        // The clusters of these files hold other data now, so their digests cannot match.
        if (entry.overwritten) continue;
        ASSERT_TRUE(found.count(ShownPath(path))) << path;
        // The running number keeps equal file names from different folders apart.
        const std::string destination = out.File("sub/" + std::to_string(copied++));
        EXPECT_EQ(engine_.Recover(&found.at(ShownPath(path)).record, destination, 0), 0) << path;
        EXPECT_EQ(Sha256Hex(ReadBytes(destination)), entry.sha256) << path;
    }
    // This guards against a loop that skipped nearly everything.
    EXPECT_GE(copied, 15);
}

TEST_P(FatImageTest, OverwrittenPhotosFailTheirHeaderCheck) {
    int photos = 0;
    // The whole log is read, because the listing hides the overwritten photo this test is about.
    for (const ScanLogRecord& record : AllRecords(engine_)) {
        const std::string name(record.Name());
        // Its long-name entry went to the file written later.
        if (name == "Photo 01.jpg" || name == "!hoto0~1.jpg") {
            ++photos;
            EXPECT_TRUE(manifest_.at("/Photo 01.jpg").overwritten);
            EXPECT_EQ(record.headerValid, 0);
        } else if (name == "kept photo.jpg" || name.ends_with(".png") || name == "!igh.jpg") {
            EXPECT_EQ(record.headerValid, 1) << name;
        }
    }
    // Exactly one record must have matched; with none, the checks in the loop would never have
    // run.
    EXPECT_EQ(photos, 1);
    // Counted, though not listed.
    std::uint32_t count = 0;
    EXPECT_EQ(engine_.CountFiles(nullptr, 0, &count), 0);
    EXPECT_EQ(count, manifest_.size());
}

TEST_P(FatImageTest, KeepsAllSixMinuteBitsOfTheWriteTime) {
    const auto found = ListTree(engine_);
    const CalendarTime t = FileTimeToCalendar(found.at("/!imed.txt").record.writeTime);
    EXPECT_EQ(t.year, 2021);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 7);
    // FAT stores seconds halved, so 42 is kept as 21 and odd seconds cannot occur in a write time.
    EXPECT_EQ(t.second, 42);
}

TEST_P(FatImageTest, RecoversADeletedFolderWithItsSubtreeWhateverTheDestinationIsCalled) {
    const auto found = ListTree(engine_);
    TempDir out;
    // The name differs from the recorded folder name on purpose: the contents must land directly
    // under this path.
    const std::string destination = out.File("others/Old Projects(2)");
    EXPECT_EQ(engine_.Recover(&found.at("/Old Projects").record, destination, 1), 0);
    for (const auto& [path, entry] : manifest_) {
        if (!path.starts_with("/Old Projects/")) continue;
        // The old folder name is cut off the front: "/Old Projects/Sub Folder/x" becomes the
        // destination plus "/Sub Folder/x", with the last part in the form it is listed under.
        const std::string copied = destination + ShownPath(path).substr(std::string("/Old Projects").size());
        EXPECT_TRUE(PathExists(copied)) << copied;
        EXPECT_EQ(Sha256Hex(ReadBytes(copied)), entry.sha256) << path;
    }
}

TEST_P(FatImageTest, FreeExtentsCoverFreeClustersUpToTheEndOfTheVolume) {
    EXPECT_EQ(engine_.BuildAllocationMap(), 0);
    const FatVolume& v = engine_.Volume();
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    std::uint64_t lastEnd = 0;
    int runs = 0;
    while (true) {
        // The call returns 1 at the end as well, so the loop is left on a zero length. position is
        // both the place to search from and the start of the run found.
        ASSERT_EQ(engine_.NextUnallocatedExtent(&position, &length), 1);
        if (length == 0) break;
        EXPECT_GE(position, v.dataStart);
        // Runs must come in rising order and must not overlap.
        EXPECT_GE(position, lastEnd);
        lastEnd = position + length;
        // Moving past the run makes the next call look for a later one.
        position = lastEnd;
        // The bound stops a walk that never reaches the end.
        ASSERT_LT(++runs, 100000);
    }
    // A fresh image is free to its end; then there is nothing more.
    EXPECT_EQ(lastEnd, v.totalSectors);
    // The last call, which found nothing, must have left the position at the end of the volume.
    EXPECT_EQ(position, v.totalSectors);
    // A start past the end is pulled back to the end rather than left as it was.
    position = v.totalSectors + 5;
    EXPECT_EQ(engine_.NextUnallocatedExtent(&position, &length), 1);
    EXPECT_EQ(position, v.totalSectors);
    EXPECT_EQ(length, 0U);
}

// Each test runs once per image. Test names may not contain a dot, so just the first five
// characters are used: "fat12.img" gives "fat12".
INSTANTIATE_TEST_SUITE_P(Images, FatImageTest, ::testing::Values("fat12.img", "fat16.img", "fat32.img"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param.substr(0, 5); });

// Unlike the tests above, these have no ready engine: each one opens its own image, since some
// need altered bytes or callbacks set before the scan.
class FatScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartWithFreshRegistry(); }
    // Every scan gets its own scan folder, as the scan job gives it.
    void SetUp() override { test::TestSession().Registry().BeginNewScan(); }
};

TEST_F(FatScanTest, Fat16RootFilesLieUnderKeyZeroAndFat32RootUnderItsCluster) {
    CFastFatRecovery fat16(test::SharedTestSession());
    ASSERT_EQ(fat16.OpenImage(FixturePath("fat16.img"), 1), 0);
    ASSERT_EQ(fat16.Scan(nullptr), 0);
    // The folder map is read directly from the store, so pending records are flushed first.
    ASSERT_EQ(fat16.Store()->Flush(), 0);
    // A FAT16 root is a fixed area with no cluster number of its own, so its children are kept
    // under 0; a FAT32 root is an ordinary cluster chain and has one.
    ASSERT_TRUE(fat16.Store()->FolderChildren().count(MakeFolderKey(0, 0)));
    std::vector<ScanLogRecord> root;
    EXPECT_EQ(fat16.ListChildren(nullptr, 0, root), 0);
    std::set<std::string> names;
    for (const auto& r : root) names.insert(std::string(r.Name()));
    EXPECT_TRUE(names.count("gone root note.txt"));
    EXPECT_TRUE(names.count("Documents"));
    // This file is live, and a quick scan lists only deleted files and the folders leading to
    // them.
    EXPECT_FALSE(names.count("NEWDATA.BIN"));
    EXPECT_FALSE(names.count("NOARCH.TXT"));  // no archive bit: never listed

    CFastFatRecovery fat32(test::SharedTestSession());
    ASSERT_EQ(fat32.OpenImage(FixturePath("fat32.img"), 1), 0);
    ASSERT_EQ(fat32.Scan(nullptr), 0);
    ASSERT_EQ(fat32.Store()->Flush(), 0);
    EXPECT_TRUE(fat32.Store()->FolderChildren().count(MakeFolderKey(0, fat32.Volume().rootCluster)));
    std::vector<ScanLogRecord> list;
    // Without a folder only level 0, the root, makes sense; another level is refused and the list
    // stays empty.
    EXPECT_EQ(fat32.ListChildren(nullptr, 1, list), kErrorInvalidParameter);
    EXPECT_TRUE(list.empty());
}

TEST_F(FatScanTest, FindsTheClearedHighWordOfADeletedFat32File) {
    auto bytes = ReadBytes(FixturePath("fat32.img"));
    // Clear the high cluster word of the deleted HIGH.JPG, as Windows does.
    std::size_t at = 0;
    // The first letter is missing because the deletion mark has replaced it; the rest is padded
    // with spaces as in the directory entry.
    const std::string shortName = "IGH    JPG";
    for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32) {
        if (bytes[i] == kFatDeletedMark && std::equal(shortName.begin(), shortName.end(), bytes.begin() + i + 1)) {
            at = i;
            break;
        }
    }
    // Offset 0 can stand for "not found", since the image begins with its boot sector and no
    // directory entry can lie there.
    ASSERT_NE(at, 0U);
    // The high word is at bytes 20 and 21, the low word at 26 and 27, both little-endian: 01 00
    // and 05 00 give 0x10005. It has to be read before the next lines clear the high half.
    const std::uint32_t cluster = (bytes[at + 20] | bytes[at + 21] << 8) << 16 | bytes[at + 26] | bytes[at + 27] << 8;
    // In a cluster below 0x10000 the high word is already zero, and clearing it would test
    // nothing.
    ASSERT_GT(cluster, 0xFFFFU);
    bytes[at + 20] = bytes[at + 21] = 0;

    CFastFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(std::move(bytes)), 1), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    const auto found = ListTree(engine);
    ASSERT_TRUE(found.count("/!igh.jpg"));
    const ScanLogRecord& record = found.at("/!igh.jpg").record;
    // The engine must work out the full number although the entry now holds only its low 16 bits.
    EXPECT_EQ(record.entryId, cluster);
    EXPECT_EQ(record.headerValid, 1);
    TempDir out;
    ASSERT_EQ(engine.Recover(&record, out.File("high.jpg"), 0), 0);
    EXPECT_EQ(Sha256Hex(ReadBytes(out.File("high.jpg"))), ReadManifest("fat32.img").at("/HIGH.JPG").sha256);
}

int CancelScan(void*, int, int, int, std::uint64_t, std::uint64_t, std::uint64_t, int) { return CancelCode; }
// The first argument is the pointer given to SetProgressCallbacks, here an int that counts the
// calls.
int CancelCopy(void* calls, int, int, int, const std::string&) {
    ++*static_cast<int*>(calls);
    return CancelCode;
}

TEST_F(FatScanTest, CancellingThroughTheCallbacksStopsScanAndCopy) {
    CFastFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenImage(FixturePath("fat16.img"), 1), 0);
    int calls = 0;
    // Both callbacks receive the same pointer, but only CancelCopy touches it, so calls counts
    // copy steps alone.
    engine.SetProgressCallbacks(CancelScan, CancelCopy, &calls, 100);
    EXPECT_EQ(engine.Scan(nullptr), CancelCode);
    // What was written stays readable.
    EXPECT_GT(engine.GetRecordCount(), 0U);
    std::vector<ScanLogRecord> root;
    EXPECT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    const auto it = std::find_if(root.begin(), root.end(),
                                 [](const ScanLogRecord& r) { return r.Name() == "gone root note.txt"; });
    // The iterator points into root, which must stay unchanged while the record is in use below.
    ASSERT_NE(it, root.end());
    TempDir out;
    EXPECT_EQ(engine.Recover(&*it, out.File("note.txt"), 0), CancelCode);
    EXPECT_EQ(calls, 1);  // stopped after the first cluster
    // The cancelled copy leaves a shorter file behind; it is not removed.
    EXPECT_LT(ReadBytes(out.File("note.txt")).size(), it->size);
}

TEST_F(FatScanTest, CopyErrorsAreReportedOnceAndReturned) {
    CFastFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenImage(FixturePath("fat16.img"), 1), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    const auto found = ListTree(engine);
    TempDir out;
    // A null record is refused before any copying.
    EXPECT_EQ(engine.Recover(nullptr, out.File("x"), 0), kErrorInvalidParameter);
    // An existing name is the caller's to resolve: nothing is overwritten.
    test::WriteBytes(out.File("taken.txt"), {'k', 'e', 'e', 'p'});
    EXPECT_EQ(engine.Recover(&found.at("/gone root note.txt").record, out.File("taken.txt"), 0), kErrorFileExists);
    EXPECT_EQ(ReadBytes(out.File("taken.txt")).size(), 4U);
    // The overwritten photo's first cluster belongs to a live file now: its
    // data is not taken from there.
    ScanLogRecord photo;
    for (const ScanLogRecord& r : AllRecords(engine)) {
        if (r.Name() == "!hoto0~1.jpg") photo = r;
    }
    // If no record had matched, photo would still be a default record and the copy below would
    // test something else.
    ASSERT_EQ(photo.Name(), "!hoto0~1.jpg");
    EXPECT_EQ(engine.Recover(&photo, out.File("photo.jpg"), 0), kErrorReadFault);
    // The file is there to read even though the copy returned an error.
    const auto partial = ReadBytes(out.File("photo.jpg"));
    EXPECT_EQ(std::count(partial.begin(), partial.end(), 'N'), 0);
}

TEST_F(FatScanTest, ReadFileDataPreviewsPicturesInAFileAndOthersInMemory) {
    CFastFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenImage(FixturePath("fat16.img"), 1), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    const auto found = ListTree(engine);
    const auto manifest = ReadManifest("fat16.img");

    const std::string chartPath = "/Documents/Level Two/Level Three/chart.png";
    std::string preview;
    std::uint32_t count = 0;
    // For a picture no buffer is needed: the call writes a file and returns its path, and count
    // stays 0.
    EXPECT_EQ(engine.ReadFileData(found.at(ShownPath(chartPath)).record, &preview, nullptr, &count, nullptr, nullptr), 0);
    // The name is "tmp.jpg" even for a PNG, so the extension does not tell the format.
    EXPECT_EQ(preview, JoinPath(test::TestSession().Registry().ScanLogDirectory(), "tmp.jpg"));
    EXPECT_EQ(Sha256Hex(ReadBytes(preview)), manifest.at(chartPath).sha256);
    EXPECT_EQ(count, 0U);

    const std::string notePath = "/gone root note.txt";
    std::vector<unsigned char> buffer(100, 0);
    // count goes in as the room in the buffer and comes out as the number of bytes put there.
    count = 100;
    EXPECT_EQ(engine.ReadFileData(found.at(notePath).record, &preview, buffer.data(), &count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 100U);
    // preview still held the picture's path from the call above, so this shows that the call
    // clears it.
    EXPECT_TRUE(preview.empty());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "line 0 o");
}

TEST_F(FatScanTest, TheFactoryMakesThisEngineForFatQuickScans) {
    for (const char* image : {"fat12.img", "fat16.img", "fat32.img"}) {
        auto engine = CreateImageEngine(FixturePath(image), 1001, kScanKindQuick, test::SharedTestSession());
        // The cast gives null for any other engine type, which is what the test looks for.
        EXPECT_NE(dynamic_cast<CFastFatRecovery*>(engine.get()), nullptr) << image;
    }
}

// Damaged images: the scan ends and finds what it can.
TEST_F(FatScanTest, DamagedImagesEndTheScan) {
    const auto original = ReadBytes(FixturePath("fat16.img"));
    ASSERT_FALSE(original.empty());
    // An undamaged scan comes first, to learn where the folders lie that the cases below damage.
    CFastFatRecovery probe(test::SharedTestSession());
    ASSERT_EQ(probe.OpenImage(FixturePath("fat16.img"), 1), 0);
    ASSERT_EQ(probe.Scan(nullptr), 0);
    const auto found = ListTree(probe);
    const FatVolume v = probe.Volume();
    // For a folder, entryId is its first cluster, so it serves as an index into the FAT and,
    // through ClusterSector, as a place in the image.
    const std::uint32_t documents = found.at("/Documents").record.entryId;
    const std::uint32_t levelTwo = found.at("/Documents/Level Two").record.entryId;
    // The FAT follows the reserved sectors. A FAT16 entry has two bytes, so that of cluster c lies
    // at fat + 2 * c.
    const std::size_t fat = v.reservedSectors * v.sectorSize;
    auto clusterOffset = [&](std::uint32_t c) { return static_cast<std::size_t>(v.ClusterSector(c) * v.sectorSize); };

    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
        // False means the boot sector describes no volume: opening and scanning must fail and the
        // listing must be empty.
        bool expectOpen;
    };
    const std::vector<Case> cases = {
        {"FAT chain loops", [&](auto& b) { test::PutLe(b, fat + 2 * documents, documents, 2); }, true},
        {"FAT chain points past the volume", [&](auto& b) { test::PutLe(b, fat + 2 * documents, 0xFFF0, 2); }, true},
        {"dot entries point to an ancestor",
         [&](auto& b) {
             // A folder's first cluster begins with its "." entry, and ".." follows 32 bytes
             // later, each with the low cluster word at byte 26. After both writes, "." names the
             // parent and ".." the folder itself.
             test::PutLe(b, clusterOffset(levelTwo) + 26, documents, 2);
             test::PutLe(b, clusterOffset(levelTwo) + 32 + 26, levelTwo, 2);
         },
         true},
        {"dot-dot points to itself", [&](auto& b) { test::PutLe(b, clusterOffset(documents) + 32 + 26, documents, 2); },
         true},
        {"zero sectors per cluster", [&](auto& b) { b[0x0D] = 0; }, false},
        {"absurd sectors per cluster", [&](auto& b) { b[0x0D] = 3; }, false},
        {"truncated image", [&](auto& b) { b.resize(clusterOffset(documents) + 512); }, true},
    };
    for (const Case& c : cases) {
        // Each case gets a scan folder of its own, so a listing cannot show records from the case
        // before.
        test::TestSession().Registry().BeginNewScan();
        auto bytes = original;
        c.damage(bytes);
        CFastFatRecovery engine(test::SharedTestSession());
        const int opened = engine.OpenSource(std::make_shared<MemorySource>(std::move(bytes)), 1);
        EXPECT_EQ(opened == 0, c.expectOpen) << c.what;
        // A boot sector that describes no volume fails the scan: it says why it found nothing.
        EXPECT_EQ(engine.Scan(nullptr), c.expectOpen ? 0 : kErrorInvalidParameter) << c.what;
        // ListTree also expects every listing call to return 0, so an engine without a volume has
        // to list nothing without an error.
        const auto listed = ListTree(engine);
        if (c.expectOpen) {
            // The damage in these cases lies outside the root directory, so a file there must
            // still be found.
            EXPECT_TRUE(listed.count("/gone root note.txt")) << c.what;
        } else {
            EXPECT_TRUE(listed.empty()) << c.what;
        }
        // This is expected to succeed even when no volume was opened.
        EXPECT_EQ(engine.BuildAllocationMap(), 0);
        std::uint64_t position = 0, length = 0;
        for (int i = 0; i < 100000; ++i) {
            engine.NextUnallocatedExtent(&position, &length);
            if (length == 0) break;
            position += length;
        }
        // A length other than 0 here means the loop ran into its bound instead of the end of the
        // free space.
        EXPECT_EQ(length, 0U) << c.what;
    }
}

}  // namespace
}  // namespace sl
