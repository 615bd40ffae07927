// The formatted-volume FAT engine on small synthetic images: what the tools
// cannot make on purpose (geometries from chosen folder starts, cleared high
// words, lost folders) and garbage that passes the sector tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "fat/CProfessionalFatRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "scanlog/SavedScanRegistry.h"
#include "signature/FatDirectorySectors.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::PutLe;
using test::ReadBytes;
using test::TempDir;

constexpr std::size_t kSector = 512;
// 2020-01-01 12:00:00.
constexpr std::uint16_t kDate = (40 << 9) | (1 << 5) | 1;
constexpr std::uint16_t kTime = 12 << 11;

// Each test process has a data folder of its own (tests/support/TestMain.cpp);
// the registry is read from it anew.
void StartWithFreshRegistry() {
    test::TestSession().Registry().Load();
    test::TestSession().Registry().BeginNewScan();
}

class Image {
public:
    explicit Image(std::size_t sectors) : bytes_(sectors * kSector, 0) {}

    // A short entry: name is the 11 bytes of the 8.3 name.
    void Entry(std::size_t sector, std::size_t index, const char* name11, std::uint8_t attribute,
               std::uint32_t cluster, std::uint32_t size) {
        const std::size_t at = sector * kSector + index * 32;
        std::memcpy(&bytes_.at(at), name11, 11);
        bytes_[at + 11] = attribute;
        PutLe(bytes_, at + 14, kTime, 2);
        PutLe(bytes_, at + 16, kDate, 2);
        PutLe(bytes_, at + 18, kDate, 2);
        PutLe(bytes_, at + 20, cluster >> 16, 2);
        PutLe(bytes_, at + 22, kTime, 2);
        PutLe(bytes_, at + 24, kDate, 2);
        PutLe(bytes_, at + 26, cluster & 0xFFFF, 2);
        PutLe(bytes_, at + 28, size, 4);
    }
    // "." and ".." opening a folder, then further entries from index 2.
    void FolderStart(std::size_t sector, std::uint32_t self, std::uint32_t parent) {
        Entry(sector, 0, ".          ", 0x10, self, 0);
        Entry(sector, 1, "..         ", 0x10, parent, 0);
    }
    void Fill(std::size_t sector, const std::string& text) { std::memcpy(&bytes_.at(sector * kSector), text.data(), text.size()); }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

void Sweep(CProfessionalFatRecovery& engine, const std::vector<unsigned char>& image) {
    for (std::size_t s = 0; s < image.size() / kSector; ++s) {
        const unsigned char* bytes = image.data() + s * kSector;
        if (IsFolderStartSector(bytes, kSector)) {
            engine.OnFolderStartSector(bytes, s);
        } else if (IsDirectorySector(bytes, kSector)) {
            engine.OnDirectorySector(bytes, s);
        }
    }
}

// Every record reachable from the root, with its folder path.
std::map<std::string, ScanLogRecord> Tree(CProfessionalFatRecovery& engine) {
    std::map<std::string, ScanLogRecord> tree;
    struct Item {
        bool isRoot;
        ScanLogRecord record;
        int level;
    };
    std::deque<Item> queue{{true, {}, 0}};
    for (int guard = 0; !queue.empty() && guard < 1000; ++guard) {
        const Item item = queue.front();
        queue.pop_front();
        std::vector<ScanLogRecord> children;
        EXPECT_EQ(engine.ListChildren(item.isRoot ? nullptr : &item.record, item.level, children), 0);
        for (const ScanLogRecord& child : children) {
            std::string path;
            EXPECT_EQ(engine.GetFullPath(child, &path), 0);
            tree[path + std::string(child.Name())] = child;
            if (child.isFolder != 0) queue.push_back({false, child, item.level + 1});
        }
    }
    return tree;
}

std::string Recovered(CProfessionalFatRecovery& engine, const ScanLogRecord& record, int* error) {
    TempDir out;
    *error = engine.Recover(&record, out.File("copy"), 0);
    const auto bytes = ReadBytes(out.File("copy"));
    return std::string(bytes.begin(), bytes.end());
}

struct PairCase {
    const char* what;
    std::uint32_t cluster1;
    std::uint64_t sector1;
    std::uint32_t cluster2;
    std::uint64_t sector2;
    std::uint32_t sectorsPerCluster;  // 0: no geometry
    std::uint64_t dataStart;
};

class GeometryFromFolderStarts : public ::testing::TestWithParam<PairCase> {};

// Two folders in the root, each holding one file; without a boot sector only
// the pair of folder starts can place them.
TEST_P(GeometryFromFolderStarts, PlacesFilesOnlyWhenThePairFits) {
    StartWithFreshRegistry();
    const PairCase& c = GetParam();
    Image image(2048);
    image.FolderStart(c.sector1, c.cluster1, 0);
    image.Entry(c.sector1, 2, "ONE     TXT", 0x20, 20, 5);
    image.FolderStart(c.sector2, c.cluster2, 0);
    image.Entry(c.sector2, 2, "TWO     TXT", 0x20, 21, 5);
    if (c.sectorsPerCluster != 0) {
        image.Fill(c.dataStart + 18 * c.sectorsPerCluster, "first");
        image.Fill(c.dataStart + 19 * c.sectorsPerCluster, "other");
    }
    CProfessionalFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image.bytes()), 1001), 0);
    ASSERT_EQ(engine.StartFatLog(nullptr), 0);
    ASSERT_EQ(engine.ReadFatBootGeometry(), 0);
    Sweep(engine, image.bytes());
    ASSERT_EQ(engine.FinishFatTree(), 0);
    const auto tree = Tree(engine);
    if (c.sectorsPerCluster == 0) {
        EXPECT_TRUE(tree.empty()) << c.what;
        EXPECT_EQ(engine.GetRecordCount(), 0U) << c.what;
        return;
    }
    // The folders' own entries lay in a root that is gone.
    const std::string one = "LostFolder" + std::to_string(c.cluster1) + "\\one.txt";
    const std::string two = "LostFolder" + std::to_string(c.cluster2) + "\\two.txt";
    ASSERT_TRUE(tree.count(one)) << c.what;
    ASSERT_TRUE(tree.count(two)) << c.what;
    EXPECT_EQ(tree.at(one).clusterBytes, static_cast<std::int32_t>(c.sectorsPerCluster * kSector));
    EXPECT_EQ(tree.at(one).dataStartSector, c.dataStart);
    EXPECT_EQ(tree.at(one).locationSector, c.sector1);
    EXPECT_EQ(tree.at(one).engineKind, kEngineProfessionalFat);
    EXPECT_EQ(tree.at("LostFolder" + std::to_string(c.cluster1)).isFolder, 1);
    int error = -1;
    EXPECT_EQ(Recovered(engine, tree.at(one), &error), "first");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Recovered(engine, tree.at(two), &error), "other");
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, GeometryFromFolderStarts,
    ::testing::Values(PairCase{"clusters 5 and 9 at 1000 and 1032", 5, 1000, 9, 1032, 8, 976},
                      PairCase{"the same pair met the other way", 9, 1032, 5, 1000, 8, 976},
                      PairCase{"one sector per cluster", 40, 1038, 3, 1001, 1, 1000},
                      PairCase{"does not divide", 5, 1000, 9, 1031, 0, 0},
                      PairCase{"three sectors per cluster", 5, 1000, 9, 1012, 0, 0},
                      PairCase{"data area before the target", 50, 100, 54, 132, 0, 0},
                      PairCase{"higher cluster lower down", 9, 1000, 5, 1032, 0, 0}),
    [](const auto& param) {
        std::string name = param.param.what;
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A FAT32 boot sector: 32 reserved sectors, 2 FATs of 1000 sectors, one
// sector per cluster, root at cluster 2.
Image Fat32WithBoot(std::size_t sectors) {
    Image image(sectors);
    auto& b = image.bytes();
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    std::memcpy(&b[3], "MSWIN4.1", 8);
    PutLe(b, 0x0B, 512, 2);
    b[0x0D] = 1;
    PutLe(b, 0x0E, 32, 2);
    b[0x10] = 2;
    PutLe(b, 0x20, sectors, 4);
    PutLe(b, 0x24, 1000, 4);
    PutLe(b, 0x2C, 2, 4);
    std::memcpy(&b[0x52], "FAT32   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return image;
}

// Deleting on FAT32 clears the high word of the first cluster: the file is
// found where a high word up to 256 makes its first sector a JPEG.
TEST(ProfessionalFatBoot, Fat32GeometryAndClearedHighWord) {
    StartWithFreshRegistry();
    constexpr std::uint64_t kDataStart = 2032;
    const std::uint32_t real = 0x10005;
    Image image = Fat32WithBoot(kDataStart + real + 8);
    image.Entry(kDataStart, 0, "VOLUME     ", 0x08, 0, 0);
    image.Entry(kDataStart, 1, "\xE5IGH    JPG", 0x20, 5, 600);
    image.Entry(kDataStart, 2, "\xE5OSIG   JPG", 0x20, 7, 600);
    image.Entry(kDataStart, 3, "KEPT    TXT", 0x20, 9, 4);
    image.Fill(kDataStart + real - 2, std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
    image.Fill(kDataStart + 9 - 2, "kept");
    CProfessionalFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image.bytes()), 1001), 0);
    ASSERT_EQ(engine.StartFatLog(nullptr), 0);
    ASSERT_EQ(engine.ReadFatBootGeometry(), 0);
    Sweep(engine, image.bytes());
    ASSERT_EQ(engine.FinishFatTree(), 0);
    const auto tree = Tree(engine);
    ASSERT_TRUE(tree.count("!igh.jpg"));
    EXPECT_EQ(tree.at("!igh.jpg").entryId, real);
    EXPECT_EQ(tree.at("!igh.jpg").headerValid, 1);
    EXPECT_EQ(tree.at("!igh.jpg").dataStartSector, kDataStart);
    EXPECT_EQ(tree.at("!igh.jpg").locationSector, kDataStart);
    // No candidate looks like a JPEG: the low word stays, and the photo
    // counts as overwritten (hidden from the listing, still counted).
    EXPECT_FALSE(tree.count("!osig.jpg"));
    std::uint32_t files = 0;
    ASSERT_EQ(engine.CountFiles(nullptr, 0, &files), 0);
    EXPECT_EQ(files, 3U);
    ASSERT_TRUE(tree.count("kept.txt"));
    int error = -1;
    EXPECT_EQ(Recovered(engine, tree.at("kept.txt"), &error), "kept");
}

// Garbage that passes the sector tests: folders whose ".." entries point at
// each other, entries with wild clusters and sizes. Everything ends, nothing
// is read outside the target.
TEST(ProfessionalFatGarbage, LoopsAndWildClustersEndCleanly) {
    StartWithFreshRegistry();
    Image image(256);
    // Folders 5 and 9 at sectors 100 and 132 (8 sectors per cluster), each
    // the other's parent.
    image.FolderStart(100, 5, 9);
    image.Entry(100, 2, "SUB        ", 0x10, 9, 0);
    image.Entry(100, 3, "WILD    BIN", 0x20, 0x0FFFFFF0, 0xFFFFFFF0);
    image.Entry(100, 4, "ZERO    BIN", 0x20, 0, 4096);
    image.FolderStart(132, 9, 5);
    image.Entry(132, 2, "BACK       ", 0x10, 5, 0);
    image.Entry(132, 3, "NEAREND BIN", 0x20, 19, 100000);
    // A directory sector in the middle of nowhere with a wild sub-folder.
    image.Entry(200, 0, "STRAY      ", 0x10, 0x0FFFFFFF, 0);
    image.Entry(200, 1, "STRAY   TXT", 0x20, 0xFFFFFFFF & 0x0FFFFFFF, 10);
    CProfessionalFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image.bytes()), 1001), 0);
    ASSERT_EQ(engine.StartFatLog(nullptr), 0);
    ASSERT_EQ(engine.ReadFatBootGeometry(), 0);
    Sweep(engine, image.bytes());
    ASSERT_EQ(engine.FinishFatTree(), 0);
    ASSERT_GT(engine.GetRecordCount(), 0U);

    std::uint32_t files = 0;
    EXPECT_EQ(engine.CountFiles(nullptr, 0, &files), 0);
    std::vector<ScanLogRecord> all;
    EXPECT_EQ(engine.Search(".bin", all), 1);
    ASSERT_GE(all.size(), 3U);
    for (const ScanLogRecord& record : all) {
        std::string path;
        EXPECT_EQ(engine.GetFullPath(record, &path), 0);
        int error = -1;
        const std::string copied = Recovered(engine, record, &error);
        // Clusters outside the target, and cluster 0, give no data; a file
        // running past the end keeps what the target holds.
        EXPECT_EQ(error, kErrorReadFault) << record.Name();
        const bool nearEnd = record.Name() == "nearend.bin";
        EXPECT_EQ(copied.size(), nearEnd ? (256U - 212U) * kSector : 0U) << record.Name();
        std::vector<unsigned char> buffer(64);
        std::uint32_t count = 64;
        std::string preview;
        EXPECT_EQ(engine.ReadFileData(record, &preview, buffer.data(), &count, nullptr, nullptr),
                  nearEnd ? 0 : kErrorReadFault);
        EXPECT_EQ(count, nearEnd ? 64U : 0U);
    }
    // The two folders that name each other as parent: one moves to the root,
    // and both list their files under the levels the tree gives them.
    const auto tree = Tree(engine);
    EXPECT_TRUE(tree.count("sub\\nearend.bin"));
    EXPECT_TRUE(tree.count("sub\\back\\zero.bin"));
    EXPECT_TRUE(tree.count("LostFolder17\\stray.txt"));
    // The looping folders are copied once each.
    for (const auto& [path, record] : tree) {
        if (record.isFolder == 0) continue;
        TempDir out;
        EXPECT_EQ(engine.Recover(&record, out.File("tree"), 0), 0) << path;
    }
}

// Before a log exists the entry points do nothing; without a target the
// boot sector cannot be read.
TEST(ProfessionalFatGarbage, EntryPointsBeforeOpenAndLog) {
    StartWithFreshRegistry();
    CProfessionalFatRecovery engine(test::SharedTestSession());
    std::vector<unsigned char> sector(kSector, 0);
    engine.OnDirectorySector(sector.data(), 0);
    engine.OnFolderStartSector(sector.data(), 0);
    EXPECT_NE(engine.ReadFatBootGeometry(), 0);
    EXPECT_NE(engine.FinishFatTree(), 0);
    EXPECT_EQ(engine.GetRecordCount(), 0U);
    EXPECT_EQ(engine.Recover(nullptr, "/tmp/x", 0), kErrorInvalidParameter);
    std::vector<ScanLogRecord> list;
    EXPECT_EQ(engine.ListChildren(nullptr, 1, list), kErrorInvalidParameter);
    EXPECT_EQ(engine.BytesPerSector(), 512);
}

}  // namespace
}  // namespace sl
