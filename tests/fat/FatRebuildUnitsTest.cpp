// The formatted-FAT rebuild's units on their own: geometry inference fed the
// folder starts of real images, the long-name joiner on a name that runs over
// a sector's end, and tree repair of folders whose entries were never met.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fat/FatDirectoryParser.h"
#include "fat/FatGeometryInference.h"
#include "fat/FatTreeRepair.h"
#include "fat/FatVolume.h"
#include "signature/FatDirectorySectors.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::FixturePath;
using test::ReadBytes;

constexpr std::size_t kSector = 512;

ByteView SectorOf(const std::vector<unsigned char>& image, std::size_t s) {
    return ByteView(image.data() + s * kSector, kSector);
}

// Every folder start of an image offered in sector order, as the sweep does.
FatGeometries InferFromFolderStarts(const std::vector<unsigned char>& image) {
    FatGeometries geometries;
    for (std::size_t s = 0; s < image.size() / kSector; ++s) {
        if (!IsFolderStartSector(SectorOf(image, s))) continue;
        const std::uint32_t cluster = FatEntryCluster(SectorOf(image, s), nullptr);
        if (cluster >= 2) geometries.Explain({cluster, s}, 0);
    }
    return geometries;
}

// The first pair of folder starts fixes the geometry, and every other folder
// start of the volume agrees with it.
TEST(FatGeometryInference, FolderStartsOfRealImagesGiveTheirGeometry) {
    // The reformatted FAT32 volume still has its boot sector to check against.
    const auto fat32 = ReadBytes(FixturePath("formatted-fat32.img"));
    ASSERT_FALSE(fat32.empty());
    FatVolume volume;
    ASSERT_TRUE(DecodeFatVolume(SectorOf(fat32, 0), &volume));
    const FatGeometries inferred32 = InferFromFolderStarts(fat32);
    ASSERT_EQ(inferred32.Count(), 1U);
    EXPECT_EQ(inferred32[0].sectorsPerCluster, volume.sectorsPerCluster);
    EXPECT_EQ(inferred32[0].dataStart, volume.dataStart);

    // The wiped FAT16 volume has none; its root area, 32 sectors before
    // cluster 2, opens with the label mkfs.fat wrote there.
    const auto fat16 = ReadBytes(FixturePath("wiped-fat16.img"));
    ASSERT_FALSE(fat16.empty());
    const FatGeometries inferred16 = InferFromFolderStarts(fat16);
    ASSERT_EQ(inferred16.Count(), 1U);
    EXPECT_EQ(inferred16[0].sectorsPerCluster, 4U);
    std::uint64_t root = 0;
    ASSERT_TRUE(inferred16[0].ClusterSector(0, &root));
    EXPECT_TRUE(SectorOf(fat16, root).Matches(0, "WIPED16    "));
    EXPECT_EQ(SectorOf(fat16, root).U8(11), 0x08);
    EXPECT_EQ(inferred16.NearestBelow(root + 1), 0);
    EXPECT_EQ(inferred16.NearestBelow(root - 1), -1);
}

// The 200-character name that opens /Documents/Work on the FAT32 image: its
// entries begin in the folder's first sector and end in the next one.
class LongNameAcrossSectors : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = ReadBytes(FixturePath("formatted-fat32.img"));
        ASSERT_FALSE(image_.empty());
        for (std::size_t s = 0; s < image_.size() / kSector && !tail_; ++s) {
            if (!IsFolderStartSector(SectorOf(image_, s))) continue;
            FatParsedDirectory parsed = ParseFatDirectory({SectorOf(image_, s), s, 0}, kSector);
            if (parsed.tail) {
                first_ = s;
                tail_ = std::move(parsed.tail);
            }
        }
        ASSERT_TRUE(tail_.has_value());
    }

    // The file the joined bytes list.
    std::vector<FatFoundEntry> Parse(const FatLongNameJoiner::Joined& joined) const {
        return ParseFatDirectory(joined.View(), kSector).entries;
    }

    std::vector<unsigned char> image_;
    std::size_t first_ = 0;
    std::optional<FatLongNameTail> tail_;
    const FatDirectoryPlace place_{0, 77, 1234};
};

TEST_F(LongNameAcrossSectors, JoinsWithItsContinuationWhicheverSectorComesFirst) {
    EXPECT_EQ(tail_->firstSector, first_);
    EXPECT_EQ(tail_->lastSector, first_);
    const ByteView next = SectorOf(image_, first_ + 1);
    const auto expectName = [&](const FatLongNameJoiner::Joined& joined) {
        const auto entries = Parse(joined);
        ASSERT_FALSE(entries.empty());
        EXPECT_TRUE(entries[0].name.starts_with("A very long file name that needs more than sixteen"));
        EXPECT_TRUE(entries[0].name.ends_with("to be sure of it at the end.txt"));
        EXPECT_EQ(entries[0].sector, first_ + 1);
        EXPECT_EQ(joined.place.dir, place_.dir);
        EXPECT_EQ(joined.place.dirSector, place_.dirSector);
    };
    {
        // The continuation waited as an orphan: the tail takes it at once.
        FatLongNameJoiner joiner;
        joiner.KeepOrphan(first_ + 1, next);
        const auto joined = joiner.JoinNext(*tail_, place_);
        ASSERT_TRUE(joined.has_value());
        expectName(*joined);
        int left = 0;
        joiner.TakeOrphans([&](std::uint64_t, ByteView) { ++left; });
        EXPECT_EQ(left, 0);
    }
    {
        // The tail came first and waits for the sweep to reach its continuation.
        FatLongNameJoiner joiner;
        EXPECT_FALSE(joiner.JoinNext(*tail_, place_).has_value());
        EXPECT_FALSE(joiner.JoinWaiting(next, first_ + 2).has_value());
        const auto joined = joiner.JoinWaiting(next, first_ + 1);
        ASSERT_TRUE(joined.has_value());
        expectName(*joined);
        EXPECT_FALSE(joiner.JoinWaiting(next, first_ + 1).has_value());
    }
}

TEST_F(LongNameAcrossSectors, AnotherNamesEntriesDoNotContinueIt) {
    std::vector<unsigned char> broken(SectorOf(image_, first_ + 1).data(),
                                      SectorOf(image_, first_ + 1).data() + kSector);
    ASSERT_EQ(broken[11], 0x0F);
    broken[13] ^= 0x5A;  // the long-name checksum of the sector's first entry
    const ByteView brokenView(broken.data(), broken.size());
    EXPECT_FALSE(FatLongNameJoiner::Continues(*tail_, brokenView));

    FatLongNameJoiner joiner;
    joiner.KeepOrphan(first_ + 1, brokenView);
    EXPECT_FALSE(joiner.JoinNext(*tail_, place_).has_value());
    EXPECT_FALSE(joiner.JoinWaiting(brokenView, first_ + 1).has_value());
    // The orphan stays for the final pass, where its own short entry is listed.
    std::vector<std::uint64_t> orphans;
    joiner.TakeOrphans([&](std::uint64_t sector, ByteView) { orphans.push_back(sector); });
    EXPECT_EQ(orphans, std::vector<std::uint64_t>{first_ + 1});
    // The right continuation still joins the tail that waited.
    EXPECT_TRUE(joiner.JoinWaiting(SectorOf(image_, first_ + 1), first_ + 1).has_value());
}

// FAT32, root at cluster 2. Folder 10's entry was met (named "docs", in the
// root); folders 20 and 21 only through their ".." entries on the target;
// folder 30's first sector cannot be read.
TEST(FatFolderTree, LostFoldersTakeTheirPlaceFromTheTargetAndUnreadableOnesAreLeftOut) {
    const std::map<std::uint32_t, std::uint32_t> dotdot = {{20, 21}, {21, 2}};
    FatFolderTree tree([&](std::uint32_t cluster, int, std::uint32_t* parent) {
        const auto it = dotdot.find(cluster);
        if (it == dotdot.end()) return false;
        *parent = it->second;
        return true;
    });
    tree.SetRootCluster(2);
    ScanLogRecord docs;
    docs.isFolder = 1;
    docs.entryId = 10;
    docs.SetName("docs");
    tree.AddFolder(10, docs, 2, 0);
    tree.AddFile(1, 100, 10, 0);
    tree.AddFile(2, 101, 20, 0);
    tree.AddFile(3, 102, 30, 0);
    tree.AddFile(4, 103, 2, 0);

    FatRepairedTree repaired = tree.Finish(1001);
    std::map<std::string, std::pair<std::uint32_t, FolderKey>> folders;  // name -> cluster, key it is filed under
    for (const auto& folder : repaired.folders) {
        EXPECT_EQ(folder.record.headerValid, 1);
        folders[std::string(folder.record.Name())] = {folder.cluster, repaired.KeyOf(folder.parent)};
    }
    const std::map<std::string, std::pair<std::uint32_t, FolderKey>> expected = {
        {"docs", {10, MakeFolderKey(0, 2)}},
        {"LostFolder21", {21, MakeFolderKey(0, 2)}},
        {"LostFolder20", {20, MakeFolderKey(1, 21)}},
    };
    EXPECT_EQ(folders, expected);
    ASSERT_EQ(repaired.files.size(), 4U);
    EXPECT_EQ(repaired.KeyOf(10), MakeFolderKey(1, 10));
    EXPECT_EQ(repaired.KeyOf(20), MakeFolderKey(2, 20));
    EXPECT_EQ(repaired.KeyOf(2), MakeFolderKey(0, 2));
    // A new scan starts empty.
    tree.Clear();
    EXPECT_TRUE(tree.Finish(1001).folders.empty());
}

}  // namespace
}  // namespace sl
