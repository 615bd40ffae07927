// The NTFS quick engine on volumes made by mkntfs and ntfs-3g (see
// tests/fixtures/make-ntfs-images.sh) and on byte-level variants of them.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

#include "deepscan/EngineFactory.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtfsTestImage.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "scanlog/SavedScanRegistry.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::Bytes;
using test::Expected;
using test::ReadListing;

// Pairs an entry with the depth at which Walk listed it. Entries directly under the root have
// level 0, so docs/sub/deep.bin has level 2.
struct Found {
    ScanLogRecord record;
    int level = 0;
};

// Every entry reachable from the root, by its folder path.
void Walk(IFileRecoveryParse& engine, const ScanLogRecord* folder, int level, const std::string& prefix,
          std::map<std::string, Found>* found) {
    // Caps the recursion at 32 folders deep, so a tree that loops back on itself fails the test
    // instead of exhausting the stack. The assert returns from this call only, and the callers go
    // on with their remaining entries.
    ASSERT_LT(level, 32);
    std::vector<ScanLogRecord> list;
    // A null folder stands for the root and goes with level 0. For any other folder the level is
    // that of its children, one more than the folder's own.
    ASSERT_EQ(engine.ListChildren(folder, level, list), 0);
    for (const ScanLogRecord& r : list) {
        // The path is the map key, so if two entries share a path the later one replaces the
        // earlier and the map holds fewer entries than were listed.
        const std::string path = prefix + std::string(r.Name());
        (*found)[path] = {r, level};
        // The pointer passed down refers into this call's own list, which stays alive and
        // unchanged until the recursion returns.
        if (r.isFolder != 0) Walk(engine, &r, level + 1, path + "/", found);
    }
}

// Logs the percentage of each progress call and can cancel the scan at a chosen one. The object is
// handed to the engine as the callback's self pointer, so it has to outlive the scan.
struct Progress {
    std::vector<int> percents;
    // Counted from 0. The default of -1 matches no call, so the scan runs to its end.
    int cancelAt = -1;  // answer CancelCode on this call
    static int Scan(void* self, int percent, int, int, std::uint64_t, std::uint64_t, std::uint64_t, int) {
        auto* p = static_cast<Progress*>(self);
        p->percents.push_back(percent);
        // The percentage is already stored, so size minus one is the index of the current call.
        // With cancelAt 0, the first call makes the size 1, and 1 - 1 = 0 returns CancelCode.
        return static_cast<int>(p->percents.size()) - 1 == p->cancelAt ? CancelCode : 0;
    }
};

// Runs a whole scan over an image held in memory and returns the engine for inspection. The return
// value of Scan goes to result rather than being checked here, since some tests expect a cancelled
// or refused scan. A failed open is reported but does not stop the helper.
std::unique_ptr<CFastNtfsRecovery> ScanSource(Bytes image, Progress* progress = nullptr, int* result = nullptr) {
    test::TestSession().Registry().BeginNewScan();
    auto engine = std::make_unique<CFastNtfsRecovery>(test::SharedTestSession());
    EXPECT_EQ(engine->OpenSource(std::make_shared<MemorySource>(std::move(image)), 1001), 0);
    // Without a Progress object both the callback and its self pointer are null, so Scan is never
    // called with a null self to dereference.
    engine->SetProgressCallbacks(progress ? &Progress::Scan : nullptr, nullptr, progress, 100);
    const int r = engine->Scan(nullptr);
    if (result != nullptr) *result = r;
    return engine;
}

// The parameter is a fixture's base name, from which the test forms both the .img file and its
// .expected listing.
class RealImage : public testing::TestWithParam<const char*> {};

// The golden walk: exactly the deleted files the script made, at their
// folder paths, each copied out byte for byte.
TEST_P(RealImage, FindsAndCopiesEveryDeletedFile) {
    const std::string name = GetParam();
    auto engine = CreateImageEngine(test::FixturePath(name + ".img"), kFirstImageNumber, kScanKindQuick, test::SharedTestSession());
    ASSERT_NE(engine, nullptr);
    // The factory returns the general interface, so the cast proves that it chose the NTFS quick
    // engine for this image and not another engine that might also find the files.
    ASSERT_NE(dynamic_cast<CFastNtfsRecovery*>(engine.get()), nullptr);
    Progress progress;
    engine->SetProgressCallbacks(&Progress::Scan, nullptr, &progress, 100);
    test::TestSession().Registry().BeginNewScan();
    ASSERT_EQ(engine->Scan(nullptr), 0);
    ASSERT_FALSE(progress.percents.empty());
    // Only the last report is pinned to 100. The steps before it are left open, as they depend on
    // how the scan divides its work.
    EXPECT_EQ(progress.percents.back(), 100);

    std::map<std::string, Found> found;
    Walk(*engine, nullptr, 0, "", &found);
    const std::vector<Expected> expected = ReadListing(name + ".expected");
    ASSERT_FALSE(expected.empty());
    std::set<std::string> files, folders, expectedFiles, expectedFolders;
    // Files and folders are compared as separate sets, so an entry of the wrong kind shows up as
    // missing in one and extra in the other.
    for (const auto& [path, f] : found) (f.record.isFolder ? folders : files).insert(path);
    for (const Expected& e : expected) {
        expectedFiles.insert(e.path);
        // The listing names files only, so the expected folders are taken from their paths.
        // Cutting at each slash turns docs/sub/deep.bin into docs and docs/sub.
        for (auto slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1)) {
            expectedFolders.insert(e.path.substr(0, slash));
        }
    }
    // Set equality works both ways: a deleted file that was missed fails, and so does a live file
    // or system file listed by mistake.
    EXPECT_EQ(files, expectedFiles);
    EXPECT_EQ(folders, expectedFolders);

    test::TempDir out;
    int index = 0;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        const auto it = found.find(e.path);
        // A missing path has already failed the set comparison. Skipping it here avoids using the
        // end iterator and still lets the remaining files be checked.
        if (it == found.end()) continue;
        const ScanLogRecord& r = it->second.record;
        EXPECT_EQ(r.size, e.size);
        // entryId is the MFT record number, and records 0 to 11 belong to the file system itself.
        EXPECT_GT(r.entryId, 11u);
        EXPECT_EQ(r.engineKind, kEngineFastNtfs);
        EXPECT_EQ(r.rootLabel, kFirstImageNumber);
        EXPECT_NE(r.writeTime, 0u);
        // Numbered names keep the output flat. Files with the same name in different folders would
        // otherwise collide, and Recover refuses a destination that exists.
        const std::string destination = out.File(std::to_string(index++) + ".out");
        ASSERT_EQ(engine->Recover(&r, destination, 1), 0);
        EXPECT_EQ(test::Sha256Hex(test::ReadBytes(destination)), e.sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RealImage, testing::Values("ntfs-main", "ntfs-4k"));

// Scans ntfs-main.img once and shares the engine and the walked tree among the tests of this
// suite. The tests must treat both as read-only, or their results would depend on the order in
// which they run.
class MainImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() passes ownership to the static pointer, which TearDownTestSuite deletes. The
        // engine has to live that long because the tests go on listing and recovering through it
        // after the scan.
        engine_ = CreateImageEngine(test::FixturePath("ntfs-main.img"), kFirstImageNumber, kScanKindQuick, test::SharedTestSession()).release();
        ASSERT_NE(engine_, nullptr);
        test::TestSession().Registry().BeginNewScan();
        ASSERT_EQ(engine_->Scan(nullptr), 0);
        found_ = new std::map<std::string, Found>;
        Walk(*engine_, nullptr, 0, "", found_);
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete found_;
    }
    // Looks up an entry by path. The reference points into found_, which is not changed after
    // set-up, so it stays valid for the whole test.
    static const ScanLogRecord& Get(const std::string& path) {
        const auto it = found_->find(path);
        if (it == found_->end()) {
            ADD_FAILURE() << "not found: " << path;
            // A reference has to refer to something, so a failed lookup yields a blank record. The
            // failure is already recorded, and the test goes on without a dangling reference.
            static ScanLogRecord none;
            return none;
        }
        return it->second.record;
    }
    static inline IFileRecoveryParse* engine_ = nullptr;
    static inline std::map<std::string, Found>* found_ = nullptr;
};

TEST_F(MainImage, FolderPathsLevelsAndLostFolders) {
    std::string path;
    // GetFullPath gives the folder of the entry without the entry's own name, with backslashes and
    // a trailing one. A file directly under the root therefore gives an empty string.
    EXPECT_EQ(engine_->GetFullPath(Get("docs/sub/deep.bin"), &path), 0);
    EXPECT_EQ(path, "docs\\sub\\");
    EXPECT_EQ(engine_->GetFullPath(Get("rootfile.bin"), &path), 0);
    EXPECT_EQ(path, "");
    // The lost folder stands under the root for the folder whose record a
    // file took over; its stand-in fields say it has no record of its own.
    const ScanLogRecord& lost = Get("LostFolder64");
    EXPECT_EQ(lost.isFolder, 1);
    // The number in the folder's name is the MFT record number of the folder that is gone, and
    // entryId carries the same number.
    EXPECT_EQ(lost.entryId, 64u);
    EXPECT_EQ(lost.clusterBytes, -1);
    EXPECT_EQ(lost.locationSector, 0u);
    EXPECT_EQ(found_->at("LostFolder64/orphan.txt").level, 1);
    EXPECT_EQ(found_->at("docs/sub/deep.bin").level, 2);
    // Folders are written in the second pass with their own level.
    const ScanLogRecord& docs = Get("docs");
    EXPECT_EQ(docs.isFolder, 1);
    // A folder with its own record carries the real cluster size, in contrast to the -1 of the
    // lost folder above.
    EXPECT_EQ(docs.clusterBytes, 4096);
    std::uint32_t count = 0;
    // The level belongs to the folder's children, as in Walk: docs itself is at level 0, so 1 is
    // passed. The result of 2 includes docs/sub/deep.bin, so the count goes down into subfolders.
    EXPECT_EQ(engine_->CountFiles(&docs, 1, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(engine_->CountFiles(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 14u);
    std::vector<ScanLogRecord> list;
    // A null folder means the root, whose children are at level 0. Any other level contradicts
    // that and is refused, with the list left empty.
    EXPECT_EQ(engine_->ListChildren(nullptr, 1, list), kErrorInvalidParameter);
    EXPECT_TRUE(list.empty());
}

TEST_F(MainImage, ContentCheck) {
    EXPECT_EQ(Get("empty.txt").headerValid, 0);  // resident and empty
    EXPECT_EQ(Get("empty.txt").size, 0u);
    // The three files with content come out as 1 whatever their extension, so only the empty file
    // above is marked 0.
    EXPECT_EQ(Get("gone/photo.jpg").headerValid, 1);
    EXPECT_EQ(Get("tiny.txt").headerValid, 1);
    EXPECT_EQ(Get("rootfile.bin").headerValid, 1);
}

TEST_F(MainImage, RecoversAFolderTreeAndNeverOverwrites) {
    test::TempDir out;
    const std::string docs = out.File("docs");
    // The destination is the new name of the folder itself, not a parent to put it in. Naming it
    // docs makes the recovered tree line up with the listing's paths under the temporary
    // directory.
    ASSERT_EQ(engine_->Recover(&Get("docs"), docs, 1), 0);
    const auto listing = ReadListing("ntfs-main.expected");
    for (const Expected& e : listing) {
        // rfind with start 0 can match only at the beginning, which makes this a prefix test. The
        // slash in the prefix keeps out a name that merely starts with docs.
        if (e.path.rfind("docs/", 0) != 0) continue;
        EXPECT_EQ(test::Sha256Hex(test::ReadBytes(out.File(e.path))), e.sha256) << e.path;
    }
    // A file already at the destination stays as it was.
    const std::string existing = out.File("existing.bin");
    // Three known bytes make any truncation, overwrite or append visible in the comparison below.
    test::WriteBytes(existing, {1, 2, 3});
    EXPECT_EQ(engine_->Recover(&Get("rootfile.bin"), existing, 1), kErrorFileExists);
    EXPECT_EQ(test::ReadBytes(existing), (Bytes{1, 2, 3}));
    EXPECT_EQ(engine_->Recover(nullptr, existing, 1), kErrorInvalidParameter);
}

TEST_F(MainImage, ReadFileDataIntoMemoryAndPreviewFiles) {
    const ScanLogRecord& frag = Get("frag1.bin");
    // The 0xEE filling marks bytes that the read has not touched, and the buffer is larger than
    // the request so that an overrun lands in memory that can be checked.
    Bytes buffer(5000, 0xEE);
    // One 4096-byte cluster plus 100 bytes, so the request ends inside a sector and the engine
    // must cut the last sector short instead of copying it whole.
    std::uint32_t count = 4096 + 100;
    std::string preview;
    ASSERT_EQ(engine_->ReadFileData(frag, &preview, buffer.data(), &count, nullptr, nullptr), 0);
    // With a buffer supplied the data goes to memory, and no preview path is set.
    EXPECT_TRUE(preview.empty());
    EXPECT_EQ(count, 4196u);
    test::TempDir out;
    // Recover serves as the reference copy: the bytes read into memory must equal the start of the
    // same file written to disk.
    ASSERT_EQ(engine_->Recover(&frag, out.File("frag1"), 1), 0);
    const Bytes whole = test::ReadBytes(out.File("frag1"));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4196, whole.begin()));
    // Index 4196 is the first byte past the request, so an engine that copied the whole last
    // sector would overwrite the 0xEE here.
    EXPECT_EQ(buffer[4196], 0xEE);

    const ScanLogRecord& photo = Get("gone/photo.jpg");
    // A zero count with a null buffer asks for the whole file to be written to a preview file,
    // whose path comes back in preview.
    count = 0;
    std::vector<int> percents;
    // The lambda captures nothing, so that it converts to a plain function pointer. The vector
    // reaches it through self instead.
    auto progress = [](void* self, int percent, int error) {
        EXPECT_EQ(error, 0);
        static_cast<std::vector<int>*>(self)->push_back(percent);
        return 0;
    };
    ASSERT_EQ(engine_->ReadFileData(photo, &preview, nullptr, &count, progress, &percents), 0);
    EXPECT_EQ(preview, test::TestSession().Registry().ScanLogDirectory() + "/tmp.jpg");
    EXPECT_EQ(test::Sha256Hex(test::ReadBytes(preview)),
              "a1bb08f39ba79f3d5dd7f98d7f6b5022ca1469c43cf871fcab8cf733f59fe3f2");
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(MainImage, FreeExtentsFromTheBitmap) {
    auto* ntfs = dynamic_cast<CFastNtfsRecovery*>(engine_);
    // The extents come from this map, so it has to be built before the loop asks for them.
    ASSERT_EQ(ntfs->BuildAllocationMap(), 0);
    const NtfsVolume& v = ntfs->Geometry();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    std::uint64_t position = 0, length = 0;
    // The guard bounds the loop in case the engine keeps returning extents without moving forward.
    for (int guard = 0; guard < 100000; ++guard) {
        // position goes in as the sector to search from and comes back as the start of the free
        // extent. The return value is 1 even when nothing is left, so the loop ends on a length of
        // 0.
        ASSERT_EQ(ntfs->NextUnallocatedExtent(&position, &length), 1);
        if (length == 0) break;
        extents.emplace_back(position, length);
        // Moves to the first sector behind the extent, so the next search does not return the same
        // one again.
        position += length;
    }
    // When no extent is left, position is set to the sector count, which shows that the search
    // covered the volume to its end.
    EXPECT_EQ(position, v.sectorCount);
    ASSERT_FALSE(extents.empty());
    auto isFree = [&](std::uint64_t sector) {
        for (const auto& [start, n] : extents) {
            if (sector >= start && sector < start + n) return true;
        }
        return false;
    };
    // The strict comparison demands a gap: after an extent at 100 with length 8, the next must
    // start at 109 or later. One starting at 108 would mean that adjoining free space was split in
    // two.
    for (std::size_t i = 1; i < extents.size(); ++i) EXPECT_GT(extents[i].first, extents[i - 1].first + extents[i - 1].second);
    EXPECT_FALSE(isFree(0));
    // The boot sector and the start of the MFT are in use on a mounted volume, so a bitmap read
    // inverted or shifted would probably show here.
    EXPECT_FALSE(isFree(v.mftStart));
    // The clusters of a deleted file are free again.
    RunList runs;
    DiskReader reader;
    ASSERT_EQ(OpenImageReader(test::FixturePath("ntfs-main.img"), &reader), 0);
    // locationSector is where the file's MFT record lies, and 0x80 is the type of the $DATA
    // attribute. Its runs still tell where the deleted content was.
    ASSERT_EQ(ReadAttributeRuns(reader, v, Get("rootfile.bin").locationSector, 0x80, &runs), 0);
    ASSERT_FALSE(runs.empty());
    // Runs count in clusters and extents in sectors, and this volume has 8 sectors of 512 bytes
    // per 4096-byte cluster. The first run's offset counts from the start of the volume, so it
    // needs no earlier run added.
    EXPECT_TRUE(isFree(static_cast<std::uint64_t>(runs[0].offset) * 8));
    // Past the end there is nothing.
    position = v.sectorCount + 5;
    // A start beyond the volume is not an error. The position is pulled back to the sector count
    // and the length is 0, the same answer as at the normal end.
    EXPECT_EQ(ntfs->NextUnallocatedExtent(&position, &length), 1);
    EXPECT_EQ(position, v.sectorCount);
    EXPECT_EQ(length, 0u);
}

// Reads the fixture afresh on each call, so a test can change its copy without affecting the
// others.
Bytes MainImageBytes() { return test::ReadBytes(test::FixturePath("ntfs-main.img")); }

// Byte offset of record n of ntfs-main.img (its MFT is one run at its start).
std::size_t RecordOffset(const Bytes& image, std::uint32_t n) {
    // The field at 0x30 of the boot sector is the first cluster of the MFT. With 4096-byte
    // clusters and 1024-byte records, an MFT at cluster 4 puts record 81 at 4 * 4096 + 81 * 1024 =
    // 99328.
    const ByteView boot(image.data(), 512);
    return boot.U64(0x30) * 4096 + n * 1024;
}

std::set<std::string> FoundPaths(IFileRecoveryParse& engine) {
    std::map<std::string, Found> found;
    Walk(engine, nullptr, 0, "", &found);
    std::set<std::string> paths;
    for (const auto& entry : found) paths.insert(entry.first);
    return paths;
}

TEST(MainImageVariants, DosNameFirstStillListsTheWin32Name) {
    Bytes image = MainImageBytes();
    // Record 81 holds the Win32 name, then the DOS name: swap them.
    const std::size_t at = RecordOffset(image, 81);
    // The span looks into the image itself, so the fix-up and the swap below change the bytes that
    // are scanned later.
    std::span<unsigned char> record(image.data() + at, 1024);
    // The last two bytes of each 512-byte block hold a sequence number in place of the real data.
    // They must be restored before attributes move, or the wrong bytes would move with them.
    ApplyFixup(record, 1024);
    const ByteView view(record.data(), record.size());
    std::vector<std::pair<std::size_t, std::size_t>> names;
    WalkAttributes(view, view.U32(0x18), [&](std::uint32_t type, ByteView a) {
        // Type 0x30 is a file name attribute. Its place is kept as an offset from the record's
        // start together with its full length, header included.
        if (type == 0x30) names.emplace_back(static_cast<std::size_t>(a.data() - record.data()), a.size());
        return true;
    });
    ASSERT_EQ(names.size(), 2u);
    // The second name is copied first and the first one appended. Together they take the same
    // space as before, so the attributes behind them keep their offsets. This relies on the two
    // names being adjacent.
    Bytes swapped(record.begin() + static_cast<std::ptrdiff_t>(names[1].first),
                  record.begin() + static_cast<std::ptrdiff_t>(names[1].first + names[1].second));
    swapped.insert(swapped.end(), record.begin() + static_cast<std::ptrdiff_t>(names[0].first),
                   record.begin() + static_cast<std::ptrdiff_t>(names[0].first + names[0].second));
    std::copy(swapped.begin(), swapped.end(), record.begin() + static_cast<std::ptrdiff_t>(names[0].first));
    // Written back without the update sequence: one value per block again.
    test::PutLe(image, at + 0x06, 1, 2);

    auto engine = ScanSource(std::move(image));
    const auto paths = FoundPaths(*engine);
    EXPECT_TRUE(paths.count("LongFileName.txt"));
    // The DOS name is only an alias of the same file, so it must neither replace the long name nor
    // appear as a second entry.
    EXPECT_FALSE(paths.count("LONGFI~1.TXT"));
}

TEST(MainImageVariants, SystemRecordsNeverBecomeEntries) {
    Bytes image = MainImageBytes();
    // Clearing the flags at 0x16 makes these system records look deleted, which is what the scan
    // searches for. Only the record number can still keep them out.
    for (std::uint32_t n : {3u, 9u, 11u}) test::PutLe(image, RecordOffset(image, n) + 0x16, 0, 2);
    auto engine = ScanSource(std::move(image));
    // Record numbers in the store start at 1, so the count itself is the last valid one.
    for (std::uint32_t i = 1; i <= engine->GetRecordCount(); ++i) {
        ScanLogRecord r;
        ASSERT_EQ(engine->Store()->ReadRecord(i, &r), 0);
        EXPECT_GT(r.entryId, 11u) << r.Name();
    }
    // The loop above would also pass on an empty log, so this makes sure that there was something
    // to check.
    EXPECT_GT(engine->GetRecordCount(), 0u);
}

TEST(MainImageVariants, CancellingSkipsTheFolderPassAndTheLastReport) {
    Progress progress;
    // The very first progress call cancels, while the scan is still in the pass that writes files.
    progress.cancelAt = 0;
    int result = 0;
    auto engine = ScanSource(MainImageBytes(), &progress, &result);
    // The callback's code comes back unchanged as the result of Scan, so a caller can tell a
    // cancelled scan from a failed one.
    EXPECT_EQ(result, CancelCode);
    // A single call means that neither later steps nor the closing 100 were reported after the
    // cancel.
    EXPECT_EQ(progress.percents.size(), 1u);
    // What the first pass wrote stays readable; no folder was written.
    ASSERT_GT(engine->GetRecordCount(), 0u);
    for (std::uint32_t i = 1; i <= engine->GetRecordCount(); ++i) {
        ScanLogRecord r;
        ASSERT_EQ(engine->Store()->ReadRecord(i, &r), 0);
        EXPECT_EQ(r.isFolder, 0);
    }
}

TEST(EmptyVolume, ProducesAnEmptyLogAndAFinalReport) {
    auto engine = std::make_unique<CFastNtfsRecovery>(test::SharedTestSession());
    ASSERT_EQ(engine->OpenImage(test::FixturePath("detect-ntfs.img"), 1001), 0);
    Progress progress;
    engine->SetProgressCallbacks(&Progress::Scan, nullptr, &progress, 100);
    test::TestSession().Registry().BeginNewScan();
    // A volume with nothing deleted is a successful scan: the result is 0 and the reports still
    // end at 100.
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_EQ(engine->GetRecordCount(), 0u);
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.back(), 100);
}

TEST(BadInput, UnusableBootSectorIsRefused) {
    test::TestVolume volume;
    // Offset 0x0D of the boot sector holds the sectors per cluster. With 0 there is no cluster
    // size, so no position on the volume can be calculated.
    volume.bytes()[0x0D] = 0;
    CFastNtfsRecovery engine(test::SharedTestSession());
    EXPECT_EQ(engine.OpenSource(std::make_shared<MemorySource>(volume.bytes()), 1001), kErrorInvalidParameter);
    test::TestSession().Registry().BeginNewScan();
    // The engine stays usable after a refused open. Scan succeeds with no records, and the search
    // for free space answers at once with length 0 instead of working with undefined geometry.
    EXPECT_EQ(engine.Scan(nullptr), 0);
    EXPECT_EQ(engine.GetRecordCount(), 0u);
    std::uint64_t position = 0, length = 0;
    EXPECT_EQ(engine.NextUnallocatedExtent(&position, &length), 1);
    EXPECT_EQ(length, 0u);
}

// Hostile records in a small synthetic volume: the scan ends, finds what it
// can, and reads nothing outside its buffers (the sanitizer build checks).
TEST(BadInput, HostileRecordsAndChains) {
    test::TestVolume volume;
    // Builds a record with flags 0, which means not in use, and gives its name and its data the
    // same size. The name uses the last digit of the record number: 33 becomes f3.bin, 38 becomes
    // f8.bin and 41 becomes f1.bin.
    auto deletedFile = [](std::uint32_t n, std::uint32_t parent, const Bytes& runs, std::uint64_t size) {
        return test::MakeRecord(n, 0, {test::FileNameAttr(parent, u"f" + std::u16string(1, char16_t(u'0' + n % 10)) + u".bin", 1, size),
                                       test::NonResidentAttr(0x80, runs, size)});
    };
    // Parents that loop: 30 -> 31 -> 32 -> 31.
    volume.Put(30, deletedFile(30, 31, {0x11, 1, 100, 0}, 300));
    // Flags 3 are in use (1) plus folder (2). Records 31 and 32 name each other as parent, so a
    // climb towards the root from either would go on forever without a bound.
    volume.Put(31, test::MakeRecord(31, 3, {test::FileNameAttr(32, u"a", 1)}));
    volume.Put(32, test::MakeRecord(32, 3, {test::FileNameAttr(31, u"b", 1)}));
    // A run of a huge length, and one pointing far past the volume.
    volume.Put(33, deletedFile(33, 5, {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 100, 0}, 1ULL << 40));
    // The header 0x41 announces one length byte and four offset bytes: one cluster at 0x7FFFFFF0,
    // far outside this small volume.
    volume.Put(34, deletedFile(34, 5, {0x41, 1, 0xF0, 0xFF, 0xFF, 0x7F, 0}, 512));
    // A run list that ends before the file does.
    volume.Put(39, deletedFile(39, 5, {0x81, 1, 0, 0, 0, 0, 0, 0, 0x40, 0}, 512));
    // Attributes of length 0 and running past the record; a fix-up count past it.
    Bytes zero = deletedFile(35, 5, {0x11, 1, 100, 0}, 10);
    // The first attribute starts at 0x38 and its length is at +4. A walk that advanced by this
    // length of 0 would stay on the same attribute forever.
    test::PutLe(zero, 0x38 + 4, 0, 4);
    volume.Put(35, zero);
    Bytes past = deletedFile(36, 5, {0x11, 1, 100, 0}, 10);
    test::PutLe(past, 0x38 + 4, 0x7FFFFFFF, 4);
    volume.Put(36, past);
    Bytes fixup = deletedFile(37, 5, {0x11, 1, 100, 0}, 10);
    // The field at 0x06 counts the update sequence values. Following 0xFFFF of them would lead far
    // outside a 1024-byte record.
    test::PutLe(fixup, 0x06, 0xFFFF, 2);
    volume.Put(37, fixup);
    // A folder whose header names another record number than its place.
    Bytes misnumbered = test::MakeRecord(40, 3, {test::FileNameAttr(5, u"misnumbered", 1)});
    // The number at 0x2C is the record's own idea of its place. File 41 names 40 as its parent,
    // and the path expected below shows that the position in the MFT counts, not this field.
    test::PutLe(misnumbered, 0x2C, 999, 4);
    volume.Put(40, misnumbered);
    volume.Put(41, deletedFile(41, 40, {0x11, 1, 100, 0}, 10));
    // A parent reference beyond every MFT run.
    volume.Put(38, deletedFile(38, 1000000, {0x11, 1, 100, 0}, 10));

    // Starts at a value that the check below rejects, so a result that was never filled in cannot
    // pass.
    int result = -1;
    auto engine = ScanSource(volume.bytes(), nullptr, &result);
    EXPECT_EQ(result, 0);
    const auto paths = FoundPaths(*engine);
    // Record 33 hangs directly under the root, record 5. Its unusable run matters only when the
    // content is copied, not when the name is listed.
    EXPECT_TRUE(paths.count("f3.bin"));
    // Parent 1000000 cannot be read from this MFT, so the file gets a lost folder named after that
    // number.
    EXPECT_TRUE(paths.count("LostFolder1000000/f8.bin"));
    EXPECT_TRUE(paths.count("misnumbered/f1.bin"));
    // The looping folders lead to no root, but the file in them is found.
    std::vector<ScanLogRecord> all;
    // Search finds entries by name without going down from the root, so it reaches files that Walk
    // cannot. It returns 1 although several files match, so the result is not a count of matches.
    ASSERT_EQ(engine->Search(".bin", all), 1);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ScanLogRecord& r) { return r.entryId == 30; }));

    test::TempDir out;
    for (const ScanLogRecord& r : all) {
        // Record numbers are unique, so as file names they keep one copy from blocking the next.
        const int copied = engine->Recover(&r, out.File(std::to_string(r.entryId)), 1);
        // Record 34 points outside the volume. Record 39 has the run header 0x81, whose offset
        // size of 8 stops the decoder, so no run covers its 512 bytes. Both must end as read
        // faults, not as successful short copies.
        if (r.entryId == 34 || r.entryId == 39) {
            EXPECT_EQ(copied, kErrorReadFault);
        }
        if (r.entryId == 33) {
            // Read to the end of the volume, then the run leaves it.
            EXPECT_EQ(copied, kErrorReadFault);
            // The file claims 1 << 40 bytes, but the output must not grow beyond what the volume
            // could supply.
            EXPECT_LE(test::ReadBytes(out.File("33")).size(), volume.bytes().size());
        }
    }
}

TEST(BadInput, MftRunsPointingAnywhere) {
    // Each list claims 0x40 clusters: at 0x7FFF, past the end of the volume; at 0xF0, which is -16
    // as a signed byte; and with no offset field, which makes a hole.
    for (const Bytes& runs : {Bytes{0x21, 0x40, 0xFF, 0x7F, 0}, Bytes{0x11, 0x40, 0xF0, 0}, Bytes{0x01, 0x40, 0}}) {
        test::TestVolume volume;
        // Record 0 describes the MFT itself, so these runs decide where the scan looks for every
        // other record. The size matches the run: 0x40 clusters of 512 bytes.
        volume.Put(0, test::MakeRecord(0, 1, {test::NonResidentAttr(0x80, runs, 0x40 * 512)}));
        int result = -1;
        auto engine = ScanSource(volume.bytes(), nullptr, &result);
        // ScanSource expects the open to succeed, so the damage may show only in the result of
        // Scan. Ending normally and refusing the parameters are both accepted, but no entry may
        // come out.
        EXPECT_TRUE(result == 0 || result == kErrorInvalidParameter) << result;
        EXPECT_EQ(engine->GetRecordCount(), 0u);
    }
}

}  // namespace
}  // namespace sl
