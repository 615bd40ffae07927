// The exFAT quick scan over the volume made with mkfs.exfat and exfat-fuse
// (tests/fixtures/make-exfat-images.sh), and over copies of it damaged byte
// by byte where the real tools cannot make the case.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "deepscan/EngineFactory.h"
#include "exfat/CFastExfatRecovery.h"
#include "exfat/ExfatEntries.h"
#include "exfat/ExfatLayout.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "scanlog/FoundFileData.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// The tests scan the fixture volume and compare what the engine lists and copies out with the
// manifest kept beside it. Tree walks the listing breadth first into a map keyed by path, Manifest
// yields keys of the same form, and Copied reduces a recovered file to its digest, so the two
// sides are joined by path. Cases that need damaged or foreign bytes go through Scanned, which
// runs the engine on an image in memory. A scan has to come before listing, counting or copying.
const char* kImage = "exfat/exfat-main.img";

// The three texts stay as the manifest writes them; the tests compare state with "deleted" and use
// just the first four characters of time.
struct Wanted {
    std::string state, sha256, time;
    std::uint64_t size = 0;
};

std::map<std::string, Wanted> Manifest() {
    std::map<std::string, Wanted> files;
    for (const auto& line : test::ReadManifest(test::FixturePath(std::string(kImage) + ".manifest"))) {
        // The values follow the order in which Wanted declares its fields. Three of them are
        // strings, so a swapped pair would still compile. A size that is not a number makes stoull
        // throw.
        files[line.path] = {line.state, line.digest, line.time, std::stoull(line.size)};
    }
    return files;
}

// The level is that of the folder the record lies in: 0 for entries of the root, and one more for
// each folder below.
struct Found {
    ScanLogRecord record;
    int level = 0;
};

// Every found entry by its path ("/Folder/name"), walking the tree as the
// windows do.
std::map<std::string, Found> Tree(IFileRecoveryParse& engine) {
    std::map<std::string, Found> all;
    std::deque<std::pair<std::string, Found>> folders;
    std::vector<ScanLogRecord> root;
    // A null folder together with level 0 asks for the root.
    EXPECT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    for (const auto& r : root) folders.push_back({"", {r, 0}});
    while (!folders.empty()) {
        // This copies the front element; a reference would dangle after pop_front.
        auto [parent, found] = folders.front();
        folders.pop_front();
        // Entries of the root have an empty parent, so their paths still begin with a slash: "" +
        // "/" + "Projekte".
        const std::string path = parent + "/" + std::string(found.record.Name());
        // If two entries share a path, the later one replaces the earlier in the map, though the
        // children of both are still walked.
        all[path] = found;
        if (found.record.isFolder == 0) continue;
        std::vector<ScanLogRecord> children;
        EXPECT_EQ(engine.ListChildren(&found.record, found.level + 1, children), 0);
        for (const auto& c : children) folders.push_back({path, {c, found.level + 1}});
    }
    return all;
}

// Each scan of a memory image writes to a log folder of its own: logs are
// named by the partition start and the second.
std::unique_ptr<CFastExfatRecovery> Scanned(std::vector<unsigned char> image) {
    // Static, so that the folder outlives this call: the returned engine goes on using its log.
    // The counter gives ScanLog0, ScanLog1 and so on.
    static test::TempDir logs;
    static int scans = 0;
    auto session = std::make_shared<ScanSession>(logs.File("ScanLog" + std::to_string(scans++)));
    auto engine = std::make_unique<CFastExfatRecovery>(session);
    (void)engine->OpenSource(std::make_shared<MemorySource>(std::move(image)), kFirstImageNumber);
    // Scan is expected to return 0 even when the bytes held no volume, as in the last test;
    // IsVolumeOpen tells the two cases apart.
    EXPECT_EQ(engine->Scan(nullptr), 0);
    return engine;
}

// A failed copy gives an empty string, which can equal no digest, and its code goes out through
// error for the failure message.
std::string Copied(CFastExfatRecovery& engine, const ScanLogRecord& record, const std::string& path, int* error) {
    *error = engine.Recover(&record, path, 0);
    return *error == 0 ? test::Sha256Hex(test::ReadBytes(path)) : std::string();
}

TEST(ExfatQuickScan, EveryIntactDeletedFileComesBackWithItsNameFolderTimeAndData) {
    auto engine = CreateImageEngine(test::FixturePath(kImage), kFirstImageNumber, kScanKindQuick,
                                    test::SharedTestSession());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    const auto tree = Tree(*engine);
    test::TempDir dir;
    // Numbered destinations (f0, f1, ...) keep the folders and the non-ASCII names of the volume
    // out of the output paths.
    int n = 0;
    std::size_t deleted = 0;
    for (const auto& [path, want] : Manifest()) {
        const auto it = tree.find(path);
        if (want.state != "deleted") {
            // Live files are not listed; the overwritten one lost its entry set.
            EXPECT_EQ(it, tree.end()) << path;
            continue;
        }
        ++deleted;
        // This must be an ASSERT, since the next line dereferences the iterator.
        ASSERT_NE(it, tree.end()) << path;
        const ScanLogRecord& r = it->second.record;
        EXPECT_EQ(r.engineKind, kEngineFastExfat);
        EXPECT_EQ(r.size, want.size) << path;
        EXPECT_EQ(r.headerValid, 1) << path;
        // Just the year is compared, so the rest of the two texts may differ in form.
        EXPECT_EQ(FileTimeText(r.writeTime).substr(0, 4), want.time.substr(0, 4)) << path;
        int error = 0;
        // Copied takes the concrete engine, and the static_cast is not checked at run time: it
        // relies on the factory having made this type for the image.
        EXPECT_EQ(Copied(static_cast<CFastExfatRecovery&>(*engine), r, dir.File("f" + std::to_string(n++)), &error),
                  want.sha256)
            << path << " error " << error;
    }
    // Without this count, a manifest with no deleted lines would pass the loop with nothing
    // compared.
    EXPECT_EQ(deleted, 7u);
    // The chain of folders to a found file: live ones kept as live, deleted ones
    // and those below them marked deleted.
    EXPECT_EQ(tree.at("/Projekte").record.folderDeleted, 0);
    EXPECT_EQ(tree.at("/Projekte/Unterordner ①").record.folderDeleted, 1);
    EXPECT_EQ(tree.at("/Projekte/Unterordner ①/Tiefe Ebene ② — ñandú").record.folderDeleted, 1);
    EXPECT_EQ(tree.at("/Gelöschter Ordner ÄÖÜ").record.folderDeleted, 1);
    std::uint32_t count = 0;
    // Folders are not counted: the tree also holds the four checked above.
    EXPECT_EQ(engine->CountFiles(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 7u);
    std::string folder;
    // The result is the folder alone, without the file name, with backslashes between the parts
    // and one at the end but none at the start.
    EXPECT_EQ(engine->GetFullPath(tree.at("/Projekte/Unterordner ①/Übersicht.txt").record, &folder), 0);
    EXPECT_EQ(folder, "Projekte\\Unterordner ①\\");

    // A whole deleted folder copies out with its sub-folder.
    const std::string out = dir.File("tree");
    // The destination stands for the folder itself, so its sub-folder appears directly below out.
    ASSERT_EQ(engine->Recover(&tree.at("/Projekte/Unterordner ①").record, out, 0), 0);
    EXPECT_EQ(test::Sha256Hex(test::ReadBytes(out + "/Tiefe Ebene ② — ñandú/tief versteckt.txt")),
              Manifest().at("/Projekte/Unterordner ①/Tiefe Ebene ② — ñandú/tief versteckt.txt").sha256);
}

TEST(ExfatQuickScan, FreeExtentsAreTheBitmapsClearRunsInsideTheHeap) {
    auto engine = Scanned(test::ReadBytes(test::FixturePath(kImage)));
    ASSERT_TRUE(engine->IsVolumeOpen());
    ASSERT_EQ(engine->BuildAllocationMap(), 0);
    const ExfatVolume& v = engine->Volume();
    const std::uint64_t heap = v.heapOffset;
    // Extents are counted in sectors of 512 bytes, so clusters of 4096 bytes would give 8. The
    // heap offset is used unscaled beside them, which holds for a volume with 512-byte sectors.
    const std::uint64_t perCluster = v.ClusterBytes() / 512;
    std::uint64_t position = 0, length = 0, free = 0, runs = 0, last = 0;
    // The bound makes the loop end even if the engine never reports a zero length.
    for (int i = 0; i < 100000; ++i) {
        // The return value is 1 for a run and for the end alike; a length of 0 is what marks the
        // end. position goes in as the place to search from and comes out as the start of the run.
        ASSERT_EQ(engine->NextUnallocatedExtent(&position, &length), 1);
        if (length == 0) break;
        EXPECT_GE(position, heap);
        EXPECT_GE(position, last);
        EXPECT_EQ((position - heap) % perCluster, 0u);
        free += length;
        ++runs;
        // The caller has to step past the run before asking again.
        position += length;
        last = position;
    }
    EXPECT_GT(runs, 1u);
    // The deleted files' clusters are free, so they lie inside the runs.
    EXPECT_GT(free, 70000u / 512);
    // Some clusters are in use, so the free sectors must stay below the whole heap.
    EXPECT_LT(free, v.clusterCount * perCluster);
    position = v.volumeLength;
    ASSERT_EQ(engine->NextUnallocatedExtent(&position, &length), 1);
    EXPECT_EQ(length, 0u);
}

// The deleted entry sets of a file whose name starts with name, by their
// offsets (the heap may hold older copies of a folder's clusters).
std::vector<std::size_t> DeletedFileSets(const std::vector<unsigned char>& image, std::string_view name) {
    std::vector<std::size_t> sets;
    const ByteView d(image.data(), image.size());
    const std::u16string units = [&] {
        std::u16string u;
        // Widening byte by byte is right for ASCII names only.
        for (char c : name) u.push_back(static_cast<char16_t>(c));
        return u;
    }();
    // Entries are 32 bytes and aligned to that. A match needs three in a row (file, stream, name),
    // hence the 96 bytes that must remain.
    for (std::size_t at = 0; at + 96 <= image.size(); at += 32) {
        // These are the file type 0x85 and the stream type 0xC0 with the in-use bit 0x80 cleared,
        // which is how exFAT marks deleted entries.
        if (d.U8(at) != 0x05 || d.U8(at + 32) != 0x40) continue;
        bool same = true;
        // A name entry holds 15 UTF-16 units from its byte 2 on, so a longer prefix is compared in
        // its first 15 units only.
        for (std::size_t i = 0; i < units.size() && i < 15 && same; ++i) same = d.U16(at + 64 + 2 + 2 * i) == units[i];
        if (same) sets.push_back(at);
    }
    return sets;
}

TEST(ExfatQuickScan, DamagedEntrySetsAndChainsAreSkippedOrRefusedNeverFollowedAstray) {
    const auto pristine = test::ReadBytes(test::FixturePath(kImage));
    const auto sets = DeletedFileSets(pristine, "Fragmentiert");
    ASSERT_FALSE(sets.empty());
    const std::size_t set = sets.front();
    // listed says whether the damaged file should still appear in the tree, copies whether copying
    // it should succeed.
    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
        bool listed;
        bool copies;
    };
    const ByteView p(pristine.data(), pristine.size());
    const ExfatVolume v = [&] {
        ExfatVolume volume;
        // EXPECT rather than ASSERT, because a lambda that returns a value cannot use ASSERT.
        EXPECT_TRUE(DecodeExfatBootSector(p, &volume));
        return volume;
    }();
    const std::uint32_t first = p.U32(set + 32 + exfat::kFirstClusterOffset);
    // The FAT offset is in sectors and each entry takes four bytes. With an offset of 128, a shift
    // of 9 and cluster 10, this gives 65536 + 40 = 65576.
    const std::size_t fatEntry = (static_cast<std::size_t>(v.fatOffset) << v.sectorShift) + first * 4;
    const std::vector<Case> cases = {
        {"a name byte changed breaks the set checksum",
         [&](auto& b) {
             // Byte 4 of the name entry is the low half of the second unit, so "r" (0x72) becomes
             // 0x73. Every copy of the set is changed, or an intact one could still be found.
             for (std::size_t at : sets) b[at + 64 + 4] ^= 1;
         },
         false, false},
        {"a FAT chain that loops back on itself",
         [&](auto& b) { test::PutLe(b, fatEntry, first, 4); }, true, false},
        {"a FAT chain that leaves the heap",
         [&](auto& b) { test::PutLe(b, fatEntry, v.clusterCount + 5, 4); }, true, false},
        {"a data length beyond the volume",
         [&](auto& b) {
             for (std::size_t at : sets) {
                 test::PutLe(b, at + 32 + exfat::kDataLengthOffset, 1ULL << 40, 8);
                 // Keep the checksum right, so that only the length is wrong.
                 const std::size_t entries = b[at + 1] + 1u;
                 test::PutLe(b, at + 2, ExfatSetChecksum(ByteView(b.data() + at, 32 * entries), entries), 2);
             }
         },
         true, false},
    };
    test::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so the damage does not add up.
        auto image = pristine;
        c.damage(image);
        auto engine = Scanned(image);
        const auto tree = Tree(*engine);
        const auto it = tree.find("/Fragmentiert – verstreute Cluster.bin");
        ASSERT_EQ(it != tree.end(), c.listed) << c.what;
        // The other files are found all the same.
        EXPECT_NE(tree.find("/Archiv/zusammenhängend groß.dat"), tree.end()) << c.what;
        if (it == tree.end()) continue;
        int error = 0;
        const std::string copied = Copied(*engine, it->second.record, dir.File("d" + std::to_string(n++)), &error);
        EXPECT_EQ(error == 0, c.copies) << c.what << " error " << error;
    }
}

TEST(ExfatQuickScan, TimesAreReadWithTheirHundredthsAndUtcOffset) {
    // 2024-02-29 11:11:10 + 1.50 s, written at UTC+02:00.
    const std::uint32_t stamp = (44u << 25) | (2u << 21) | (29u << 16) | (11u << 11) | (11u << 5) | 5u;
    std::uint64_t t = 0;
    // 150 hundredths turn 10 s into 11.5 s. Bit 0x80 marks the offset as present and 8 quarters
    // are two hours, so 11:11 local becomes 9:11 UTC.
    ASSERT_TRUE(ExfatTimeToFileTime(stamp, 150, 0x80 | 8, &t));
    const CalendarTime c = FileTimeToCalendar(t);
    EXPECT_EQ(c.hour, 9);
    EXPECT_EQ(c.second, 11);
    EXPECT_EQ(c.millisecond, 500);
    // With bit 0x80 clear there is no offset and the hour stays as stored.
    ASSERT_TRUE(ExfatTimeToFileTime(stamp, 0, 0, &t));
    EXPECT_EQ(FileTimeToCalendar(t).hour, 11);
    // West of UTC: -05:00 is -20 quarters.
    ASSERT_TRUE(ExfatTimeToFileTime(stamp, 0, 0x80 | (128 - 20), &t));
    EXPECT_EQ(FileTimeToCalendar(t).hour, 16);
    // Month 13 does not exist, so the conversion refuses the stamp.
    EXPECT_FALSE(ExfatTimeToFileTime((44u << 25) | (13u << 21) | (1u << 16), 0, 0, &t));
}

TEST(ExfatQuickScan, NonExfatBytesOpenToNothing) {
    std::vector<unsigned char> zeros(1 << 16);
    auto engine = Scanned(zeros);
    EXPECT_FALSE(engine->IsVolumeOpen());
    EXPECT_EQ(engine->GetRecordCount(), 0u);
    EXPECT_NE(engine->BuildAllocationMap(), 0);
    // length starts at 7 so that the zero checked below must have been written by the call.
    std::uint64_t position = 0, length = 7;
    EXPECT_EQ(engine->NextUnallocatedExtent(&position, &length), 1);
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace sl
