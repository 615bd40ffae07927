// The shared FAT helpers on their own: FAT entries of each width through the
// window, names and times.

#include <gtest/gtest.h>

#include "fat/FatNames.h"
#include "fat/FatTimes.h"
#include "fat/FatVolume.h"
#include "platform/ByteSource.h"
#include "platform/FileTime.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::FixturePath;
using test::ReadBytes;

// The first cluster and size of a live root entry of a FAT12/16 image.
bool FindRootEntry(FatVolumeReader& volume, const std::string& shortName, std::uint32_t* cluster) {
    const FatVolume& v = volume.Volume();
    std::vector<unsigned char> root;
    std::uint32_t bytes = 0;
    if (volume.ReadCluster(0, &root, &bytes) != 0) return false;
    for (std::size_t at = 0; at + 32 <= bytes; at += 32) {
        const ByteView entry(root.data() + at, 32);
        if (entry.Matches(0, shortName)) {
            *cluster = v.EntryCluster(entry);
            return true;
        }
    }
    return false;
}

TEST(FatVolumeTest, Fat12ChainsAreReadWithTwelveBitEntries) {
    DiskReader reader;
    ASSERT_EQ(OpenImageReader(FixturePath("fat12.img"), &reader), 0);
    const auto boot = ReadBytes(FixturePath("fat12.img"));
    FatVolumeReader volume;
    ASSERT_EQ(volume.Open(&reader, 0, ByteView(boot.data(), 4096)), 0);
    const FatVolume& v = volume.Volume();
    EXPECT_EQ(v.type, FatType::kFat12);
    EXPECT_EQ(v.rootEntries, 224U);  // the floppy root is 14 sectors, not 32
    EXPECT_EQ(v.rootSectors, 14U);

    // NEWDATA.BIN (2522 bytes, 512-byte clusters) is live: five clusters then
    // the end mark, on odd and even entries alike.
    std::uint32_t cluster = 0;
    ASSERT_TRUE(FindRootEntry(volume, "NEWDATA BIN", &cluster));
    int clusters = 1;
    std::uint32_t next = 0;
    while (volume.NextCluster(cluster, &next) && clusters < 100) {
        EXPECT_EQ(next, cluster + 1);
        cluster = next;
        ++clusters;
    }
    EXPECT_EQ(clusters, 5);
    EXPECT_TRUE(volume.IsEndMark(volume.ReadFatEntry(cluster)));
}

// A FAT16 boot sector with a FAT of fatSectors sectors; entries set by the caller.
std::vector<unsigned char> SmallFat16(std::uint32_t fatSectors, std::uint32_t totalSectors) {
    std::vector<unsigned char> image(static_cast<std::size_t>(totalSectors) * 512, 0);
    test::PutLe(image, 0x0B, 512, 2);
    image[0x0D] = 1;
    test::PutLe(image, 0x0E, 1, 2);
    image[0x10] = 1;
    test::PutLe(image, 0x11, 16, 2);
    test::PutLe(image, 0x13, totalSectors, 2);
    test::PutLe(image, 0x16, fatSectors, 2);
    return image;
}

TEST(FatVolumeTest, FatEntriesOutsideTheWindowRefillItAndBadLinksEndChains) {
    // 40000 clusters: a FAT16 of 157 sectors.
    auto image = SmallFat16(157, 1 + 157 + 1 + 40000);
    const std::size_t fat = 512;
    test::PutLe(image, fat + 2 * 3, 4, 2);
    test::PutLe(image, fat + 2 * 4, 0xFFFF, 2);
    test::PutLe(image, fat + 2 * 39000, 39001, 2);
    test::PutLe(image, fat + 2 * 39001, 0xFFF7, 2);  // bad cluster mark
    test::PutLe(image, fat + 2 * 100, 50000, 2);     // past the volume
    DiskReader reader;
    ASSERT_EQ(OpenSourceReader(std::make_shared<MemorySource>(image), &reader), 0);
    FatVolumeReader volume;
    ASSERT_EQ(volume.Open(&reader, 0, ByteView(image.data(), 4096)), 0);
    EXPECT_EQ(volume.Volume().type, FatType::kFat16);
    std::uint32_t next = 0;
    EXPECT_TRUE(volume.NextCluster(3, &next));
    EXPECT_EQ(next, 4U);
    EXPECT_FALSE(volume.NextCluster(4, &next));
    EXPECT_TRUE(volume.NextCluster(39000, &next));
    EXPECT_EQ(next, 39001U);
    EXPECT_FALSE(volume.NextCluster(39001, &next));
    EXPECT_FALSE(volume.NextCluster(100, &next));
    // Free entries: the next cluster when it is free too.
    EXPECT_TRUE(volume.NextCluster(10, &next));
    EXPECT_EQ(next, 11U);
    EXPECT_FALSE(volume.NextCluster(2, &next));  // 3 is in use
    EXPECT_EQ(volume.ReadFatEntry(1000000), 0U);  // no such entry
}

TEST(FatNamesTest, LongAndShortNames) {
    // "report ÄÖÜ 2020.txt" over two long-name entries, last one first.
    const std::u16string name = u"report \u00C4\u00D6\u00DC 2020.txt";
    auto longEntry = [&](std::size_t from) {
        std::vector<unsigned char> e(32, 0xFF);
        e[11] = kFatAttrLongName;
        const std::size_t slots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < 13; ++i) {
            const std::size_t at = from + i;
            const char16_t c = at < name.size() ? name[at] : (at == name.size() ? u'\0' : u'\xFFFF');
            test::PutLe(e, slots[i], c, 2);
        }
        return e;
    };
    LongNameCollector collector;
    const auto second = longEntry(13);
    const auto first = longEntry(0);
    EXPECT_TRUE(collector.Add(ByteView(second.data(), 32)));
    EXPECT_TRUE(collector.Add(ByteView(first.data(), 32)));
    EXPECT_EQ(collector.Name(), "report ÄÖÜ 2020.txt");
    for (int i = 0; i < LongNameCollector::kMaxEntries - 2; ++i) EXPECT_TRUE(collector.Add(ByteView(first.data(), 32)));
    EXPECT_FALSE(collector.Add(ByteView(first.data(), 32)));

    struct Case {
        const char* raw;  // 11 bytes
        bool folder;
        const char* expected;
    };
    const Case cases[] = {
        {"README  TXT", false, "readme.txt"},
        {"\xE5" "ONE    TXT", false, "!one.txt"},
        {"NOEXT      ", false, "noext"},
        {"SUBDIR  EXT", true, "subdir"},
        {"CAF\x82    TXT", false, "caf\xC3\xA9.txt"},  // code page 437 0x82 is é
        {"A       B  ", false, "a.b"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> e(32, 0);
        std::copy(c.raw, c.raw + 11, e.begin());
        EXPECT_EQ(FatShortName(ByteView(e.data(), 32), c.folder), c.expected) << c.expected;
    }
}

TEST(FatTimesTest, Conversions) {
    std::vector<unsigned char> e(32, 0);
    const std::uint16_t date = static_cast<std::uint16_t>((2021 - 1980) << 9 | 6 << 5 | 15);
    const std::uint16_t time = static_cast<std::uint16_t>(10 << 11 | 7 << 5 | 21);  // 10:07:42
    test::PutLe(e, 13, 155, 1);  // 1.55 s more
    test::PutLe(e, 14, time, 2);
    test::PutLe(e, 16, date, 2);
    test::PutLe(e, 18, date, 2);
    test::PutLe(e, 22, time, 2);
    test::PutLe(e, 24, date, 2);
    const ByteView entry(e.data(), 32);
    std::uint64_t ft = 0;
    ASSERT_TRUE(FatCreationTime(entry, &ft));
    CalendarTime t = FileTimeToCalendar(ft);
    EXPECT_EQ(t.second, 43);
    EXPECT_EQ(t.millisecond, 550);
    ASSERT_TRUE(FatWriteTime(entry, &ft));
    t = FileTimeToCalendar(ft);
    EXPECT_EQ(FileTimeText(ft), "2021-6-15 10:07:42");
    ASSERT_TRUE(FatAccessTime(entry, &ft));
    EXPECT_EQ(FileTimeText(ft), "2021-6-15 00:00:00");
    // Month 0 and hour 31 are no times.
    test::PutLe(e, 18, 0, 2);
    EXPECT_FALSE(FatAccessTime(ByteView(e.data(), 32), &ft));
    test::PutLe(e, 22, 31 << 11, 2);
    EXPECT_FALSE(FatWriteTime(ByteView(e.data(), 32), &ft));
}

}  // namespace
}  // namespace sl
