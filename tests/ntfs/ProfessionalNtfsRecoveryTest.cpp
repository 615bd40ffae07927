// The formatted-volume NTFS engine, driven as the deep scan drives it, on the
// image of tests/fixtures/make-formatted-ntfs-images.sh (a quick-formatted
// volume followed by a volume with a fragmented MFT) and on byte-level records.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

#include "ntfs/CProfessionalNtfsRecovery.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtfsTestImage.h"
#include "platform/ByteView.h"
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
using test::PutLe;

constexpr std::uint16_t kImageLabel = 1001;

// The deep scan's test for a sector that starts a 1 KiB file record.
bool IsRecordCandidate(const unsigned char* sector) {
    const ByteView s(sector, 512);
    return s.Matches(0, "FILE") && s.U32(24) <= 1024 && s.U32(28) == 1024 && s.U16(48) == s.U16(510);
}

// Hands every candidate sector to the engine as the sweep does, then finishes.
int Sweep(CProfessionalNtfsRecovery& engine, const Bytes& image) {
    test::TestSession().Registry().BeginNewScan();
    EXPECT_EQ(engine.StartNtfsLog(nullptr), 0);
    for (std::size_t at = 0; at + 512 <= image.size(); at += 512) {
        const unsigned char* sector = image.data() + at;
        if (!IsRecordCandidate(sector) || (sector[22] & 2) != 0) continue;
        const std::size_t length = std::min<std::size_t>(8192, image.size() - at);
        (void)engine.OnFileRecord(sector, length, at / 512, 0, 0);
    }
    return engine.FinishNtfsTree();
}

// Every entry reachable from the root, by its folder path.
void Walk(IFoundRecordSource& engine, const ScanLogRecord* folder, int level, const std::string& prefix,
          std::map<std::string, ScanLogRecord>* found) {
    ASSERT_LT(level, 32);
    std::vector<ScanLogRecord> list;
    ASSERT_EQ(engine.ListChildren(folder, level, list), 0);
    for (const ScanLogRecord& r : list) {
        const std::string path = prefix + std::string(r.Name());
        (*found)[path] = r;
        if (r.isFolder != 0) Walk(engine, &r, level + 1, path + "/", found);
    }
}

class FormattedImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        image_ = new Bytes(test::ReadBytes(test::FixturePath("ntfs-formatted.img")));
        ASSERT_EQ(image_->size(), 24u << 20);
        engine_ = new CProfessionalNtfsRecovery(test::SharedTestSession());
        ASSERT_EQ(engine_->OpenImage(test::FixturePath("ntfs-formatted.img"), kImageLabel), 0);
        ASSERT_EQ(Sweep(*engine_, *image_), 0);
        found_ = new std::map<std::string, ScanLogRecord>;
        Walk(*engine_, nullptr, 0, "", found_);
        // Both volumes hang under the one root; the listing names them A/ and B/.
        expected_ = new std::vector<Expected>(ReadListing("ntfs-formatted.expected"));
        for (Expected& e : *expected_) e.path = e.path.substr(2);
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete found_;
        delete expected_;
        delete image_;
    }
    static const ScanLogRecord& Get(const std::string& path) {
        const auto it = found_->find(path);
        if (it == found_->end()) {
            ADD_FAILURE() << "not found: " << path;
            static ScanLogRecord none;
            return none;
        }
        return it->second;
    }
    static inline CProfessionalNtfsRecovery* engine_ = nullptr;
    static inline std::map<std::string, ScanLogRecord>* found_ = nullptr;
    static inline std::vector<Expected>* expected_ = nullptr;
    static inline Bytes* image_ = nullptr;
};

// The old tree comes back from the old records alone: names, folders, sizes
// and the bytes of every file, resident, non-resident and fragmented.
TEST_F(FormattedImage, EveryOldFileComesBackInItsFolder) {
    ASSERT_FALSE(expected_->empty());
    test::TempDir out;
    int index = 0;
    for (const Expected& e : *expected_) {
        SCOPED_TRACE(e.path);
        const auto it = found_->find(e.path);
        ASSERT_NE(it, found_->end());
        const ScanLogRecord& r = it->second;
        EXPECT_EQ(r.engineKind, kEngineProfessionalNtfs);
        EXPECT_EQ(r.rootLabel, kImageLabel);
        EXPECT_EQ(r.isFolder, 0);
        EXPECT_EQ(r.size, e.size);
        EXPECT_NE(r.writeTime, 0u);

        std::string folder;
        ASSERT_EQ(engine_->GetFullPath(r, &folder), 0);
        std::string expectedFolder = e.path.substr(0, e.path.rfind('/') + 1);
        for (char& c : expectedFolder) c = c == '/' ? '\\' : c;
        EXPECT_EQ(folder, expectedFolder);

        const std::string destination = out.File(std::to_string(index++) + ".out");
        ASSERT_EQ(engine_->Recover(&r, destination, 1), 0);
        EXPECT_EQ(test::Sha256Hex(test::ReadBytes(destination)), e.sha256);
    }
}

TEST_F(FormattedImage, FoldersAreRealFoldersNotLostOnes) {
    for (const char* path : {"Projects", "Projects/2019", "Projects/2019/Reports", "Photos", "Ünïcödé Ordner",
                             "Second", "Second/Inner"}) {
        SCOPED_TRACE(path);
        const ScanLogRecord& folder = Get(path);
        EXPECT_EQ(folder.isFolder, 1);
        EXPECT_NE(folder.locationSector, 0u);
    }
    for (const auto& [path, record] : *found_) {
        EXPECT_NE(path.rfind("LostFolder", 0), 0u) << path;
    }
    // The Win32 name wins over the DOS name of the same record.
    EXPECT_EQ(found_->count("Photos/LONGFI~1.TXT"), 0u);
    // System records never become entries.
    for (const auto& [path, record] : *found_) EXPECT_GT(record.entryId, 11u) << path;
}

TEST_F(FormattedImage, FolderRecoveryCopiesTheSubtree) {
    test::TempDir out;
    const std::string destination = out.File("Projects");
    ASSERT_EQ(engine_->Recover(&Get("Projects"), destination, 1), 0);
    for (const Expected& e : *expected_) {
        if (e.path.rfind("Projects/", 0) != 0) continue;
        SCOPED_TRACE(e.path);
        EXPECT_EQ(test::Sha256Hex(test::ReadBytes(out.File(e.path))), e.sha256);
    }
    std::uint32_t count = 0;
    ASSERT_EQ(engine_->CountFiles(&Get("Projects"), 1, &count), 0);
    EXPECT_EQ(count, 6u);
    // The photo passed its content check (a failed one would hide it).
    EXPECT_EQ(Get("Photos/holiday.jpg").headerValid, 1);
}

// Volume B's $MFT, met in the sweep, places B's records (also those in the
// MFT's later fragments) and gives their volume start; volume A's old
// records lie past the new MFT and are placed as a contiguous MFT.
TEST_F(FormattedImage, RecordsArePlacedOnTheirVolumesMft) {
    const std::uint64_t volumeB = 32768;
    const std::vector<std::uint64_t> mfts = engine_->KnownMftSectors();
    const std::set<std::uint64_t> known(mfts.begin(), mfts.end());
    EXPECT_EQ(known.count(32), 1u);               // A's new MFT, from the boot sector
    EXPECT_EQ(known.count(volumeB + 32), 1u);     // B's, from its "$MFT" record
    EXPECT_EQ(engine_->ClusterGuess(), 8);

    for (const char* path : {"Second/s1.txt", "Second/s60.txt", "Second/Inner/data.bin"}) {
        SCOPED_TRACE(path);
        const ScanLogRecord& r = Get(path);
        EXPECT_EQ(r.partitionStartSector, volumeB);
        EXPECT_EQ(r.clusterBytes, 4096);
        const auto placement = engine_->LocateVolume(r.entryId, r.locationSector);
        EXPECT_TRUE(placement.knownMft);
        EXPECT_EQ(placement.mftKey, volumeB + 32);
        EXPECT_EQ(placement.volumeStart, volumeB);
        std::uint64_t sector = 0;
        ASSERT_TRUE(engine_->MapRecord(placement, r.entryId, &sector));
        EXPECT_EQ(sector, r.locationSector);
    }
    // The last files of B lie in a later fragment of its MFT: the contiguous
    // guess would have put them elsewhere.
    const ScanLogRecord& late = Get("Second/Inner/data.bin");
    EXPECT_NE(late.locationSector, volumeB + 32 + 2ull * late.entryId);

    const ScanLogRecord& old = Get("Projects/plan.bin");
    EXPECT_EQ(old.partitionStartSector, 0u);
    const auto placement = engine_->LocateVolume(old.entryId, old.locationSector);
    std::uint64_t parentSector = 0;
    ASSERT_TRUE(engine_->MapRecord(placement, Get("Projects").entryId, &parentSector));
    EXPECT_EQ(parentSector, Get("Projects").locationSector);
}

TEST_F(FormattedImage, DataRunsAtARecord) {
    RunList runs;
    EXPECT_EQ(engine_->ReadDataRunsAt(Get("Projects/frag1.bin").locationSector, &runs), 0);
    EXPECT_GE(runs.size(), 2u);
    std::uint64_t clusters = 0;
    for (const DataRun& run : runs) clusters += run.length;
    EXPECT_EQ(clusters, (6 * 8192 + 1000 + 4095) / 4096);

    runs.clear();
    EXPECT_EQ(engine_->ReadDataRunsAt(Get("note.txt").locationSector, &runs), 0);
    EXPECT_TRUE(runs.empty());  // resident data has no runs
    EXPECT_EQ(engine_->ReadDataRunsAt(0, &runs), kNtfsNoSignature);
    EXPECT_EQ(engine_->ReadDataRunsAt(image_->size() / 512, &runs), kNtfsNotFound);
}

TEST(ProfessionalNtfsDefaults, ClusterGuessFromTargetSize) {
    constexpr std::uint64_t MB = 1 << 20;
    struct Case {
        std::int32_t bytesPerSector;
        std::uint64_t bytes;
        std::int32_t expected;
    } cases[] = {
        {512, 7 * MB, 8},          {512, 7 * MB + 512, 1}, {512, 512 * MB, 1},  {512, 600 * MB, 2},
        {512, 1024 * MB, 2},       {512, 2048 * MB, 4},    {512, 2049 * MB, 8}, {4096, 56 * MB, 8},
        {4096, 57 * MB, 1},        {4096, 4096 * MB, 1},   {4096, 5000 * MB, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytesPerSector << " " << c.bytes);
        EXPECT_EQ(CProfessionalNtfsRecovery::DefaultSectorsPerCluster(c.bytesPerSector, c.bytes / c.bytesPerSector),
                  c.expected);
    }
}

// A 600 MB target starts with 2 sectors per cluster; a file whose 8192
// allocated bytes lie in 2 clusters makes it 8.
TEST(ProfessionalNtfsDefaults, GuessFromAllocatedSize) {
    test::TempDir dir;
    const std::string path = dir.File("big.img");
    { std::ofstream(path).put('\0'); }
    ASSERT_EQ(truncate(path.c_str(), 600ll << 20), 0);
    CProfessionalNtfsRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenImage(path, kImageLabel), 0);
    EXPECT_EQ(engine.ClusterGuess(), 2);
    Bytes data = test::NonResidentAttr(0x80, {0x11, 0x02, 0x40, 0}, 5000);
    PutLe(data, 0x28, 8192, 8);
    const Bytes record = test::MakeRecord(40, 1, {test::FileNameAttr(5, u"a.bin", 1), data});
    EXPECT_EQ(engine.GuessClusterSize(record.data(), record.size()), 0);
    EXPECT_EQ(engine.ClusterGuess(), 8);
    // Resident data and records without "FILE" change nothing.
    const Bytes resident = test::MakeRecord(41, 1, {test::ResidentAttr(0x80, Bytes(10, 1))});
    EXPECT_EQ(engine.GuessClusterSize(resident.data(), resident.size()), 0);
    Bytes junk(1024, 0);
    EXPECT_EQ(engine.GuessClusterSize(junk.data(), junk.size()), kNtfsNoSignature);
    EXPECT_EQ(engine.ClusterGuess(), 8);
}

// Byte-level volumes for what real tools do not make: a folder record whose
// own number is not the one its child names, records 1 to 11, parent loops.
class SyntheticVolume : public testing::Test {
protected:
    // 4 MB of 1-sector clusters, MFT at cluster 16 (see NtfsTestImage.h).
    test::TestVolume volume{8192, 256};

    std::map<std::string, ScanLogRecord> Run(CProfessionalNtfsRecovery& engine) {
        EXPECT_EQ(engine.OpenSource(std::make_shared<MemorySource>(volume.bytes()), kImageLabel), 0);
        EXPECT_EQ(Sweep(engine, volume.bytes()), 0);
        std::map<std::string, ScanLogRecord> found;
        Walk(engine, nullptr, 0, "", &found);
        return found;
    }
};

TEST_F(SyntheticVolume, ParentsThatAreNoFolderOfThatNumberBecomeLostFolders) {
    // 30: a good folder; 31: the record at 31's place says it is 99; 32 is a file.
    volume.Put(30, test::MakeRecord(30, 3, {test::FileNameAttr(5, u"good", 1)}));
    volume.Put(31, test::MakeRecord(99, 3, {test::FileNameAttr(5, u"impostor", 1)}));
    volume.Put(32, test::MakeRecord(32, 1, {test::FileNameAttr(5, u"plain.txt", 1)}));
    volume.Put(40, test::MakeRecord(40, 1, {test::FileNameAttr(30, u"in-good.txt", 1)}));
    volume.Put(41, test::MakeRecord(41, 1, {test::FileNameAttr(31, u"in-impostor.txt", 1)}));
    volume.Put(42, test::MakeRecord(42, 1, {test::FileNameAttr(32, u"in-file.txt", 1)}));
    // Records 1 to 11 with names never become entries.
    volume.Put(7, test::MakeRecord(7, 1, {test::FileNameAttr(5, u"system", 1)}));
    CProfessionalNtfsRecovery engine(test::SharedTestSession());
    const auto found = Run(engine);
    std::set<std::string> paths;
    for (const auto& entry : found) paths.insert(entry.first);
    EXPECT_EQ(paths, (std::set<std::string>{"good", "good/in-good.txt", "plain.txt", "LostFolder31",
                                            "LostFolder31/in-impostor.txt", "LostFolder32",
                                            "LostFolder32/in-file.txt"}));
    const ScanLogRecord& lost = found.at("LostFolder31");
    EXPECT_EQ(lost.entryId, 31u);
    EXPECT_EQ(lost.locationSector, 0u);
    EXPECT_EQ(lost.engineKind, kEngineProfessionalNtfs);
}

TEST_F(SyntheticVolume, ParentLoopsAndWildRecordsEndAndStayInside) {
    // Two folders that name each other, a file inside the loop.
    volume.Put(30, test::MakeRecord(30, 3, {test::FileNameAttr(31, u"loop-a", 1)}));
    volume.Put(31, test::MakeRecord(31, 3, {test::FileNameAttr(30, u"loop-b", 1)}));
    volume.Put(40, test::MakeRecord(40, 1, {test::FileNameAttr(30, u"looped.txt", 1)}));
    // A parent far beyond the target, runs pointing past its end, a huge
    // allocated size, and header sizes that lie.
    volume.Put(41, test::MakeRecord(41, 1, {test::FileNameAttr(0xFFFFFF, u"far.txt", 1),
                                            test::NonResidentAttr(0x80, {0x41, 0x10, 0xFF, 0xFF, 0xFF, 0x7F, 0},
                                                                  1 << 20)}));
    Bytes wild = test::MakeRecord(42, 1, {test::FileNameAttr(5, u"wild.txt", 1)});
    PutLe(wild, 0x18, 0xFFFF, 4);
    volume.Put(42, wild);
    CProfessionalNtfsRecovery engine(test::SharedTestSession());
    const auto found = Run(engine);
    EXPECT_EQ(found.count("wild.txt"), 0u);  // header sizes past the record: dropped
    ASSERT_EQ(found.count("LostFolder16777215/far.txt"), 1u);
    test::TempDir out;
    EXPECT_EQ(engine.Recover(&found.at("LostFolder16777215/far.txt"), out.File("far"), 1), kErrorReadFault);
}

// A folder record that cannot be read stands in as a lost folder; the other
// folders are still written and the read error is reported at the end.
TEST_F(SyntheticVolume, UnreadableFolderRecordsDoNotEndTheTree) {
    volume.Put(30, test::MakeRecord(30, 3, {test::FileNameAttr(5, u"unreadable", 1)}));
    volume.Put(31, test::MakeRecord(31, 3, {test::FileNameAttr(5, u"fine", 1)}));
    volume.Put(40, test::MakeRecord(40, 1, {test::FileNameAttr(30, u"a.txt", 1)}));
    volume.Put(41, test::MakeRecord(41, 1, {test::FileNameAttr(31, u"b.txt", 1)}));
    auto source = std::make_shared<FaultySource>(std::make_shared<MemorySource>(volume.bytes()),
                                                 std::set<std::uint64_t>{test::TestVolume::RecordSector(30)});
    CProfessionalNtfsRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(source, kImageLabel), 0);
    EXPECT_EQ(Sweep(engine, volume.bytes()), kErrorReadFault);
    std::map<std::string, ScanLogRecord> found;
    Walk(engine, nullptr, 0, "", &found);
    std::set<std::string> paths;
    for (const auto& entry : found) paths.insert(entry.first);
    EXPECT_EQ(paths, (std::set<std::string>{"LostFolder30", "LostFolder30/a.txt", "fine", "fine/b.txt"}));
}

}  // namespace
}  // namespace sl
