#include <gtest/gtest.h>

#include "core/FileSystemDetection.h"
#include "deepscan/EngineFactory.h"
#include "scanlog/ScanLogRecord.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

std::vector<unsigned char> FirstBytes(const std::string& image) {
    auto bytes = test::ReadBytes(test::FixturePath(image));
    bytes.resize(kDetectionBytes);
    return bytes;
}

FileSystemClass Classify(const std::vector<unsigned char>& bytes) {
    return ClassifyFileSystem(ByteView(bytes.data(), bytes.size()));
}

TEST(Detection, RealImagesMadeByTheTools) {
    const struct {
        const char* image;
        FileSystemClass expected;
    } cases[] = {
        {"detect-fat12.img", FileSystemClass::kFat},   {"detect-fat16.img", FileSystemClass::kFat},
        {"detect-fat32.img", FileSystemClass::kFat},   {"detect-ntfs.img", FileSystemClass::kNtfs},
        {"detect-ntfs4k.img", FileSystemClass::kNtfs}, {"detect-exfat.img", FileSystemClass::kExfat},
        {"detect-ext2.img", FileSystemClass::kExt},    {"detect-ext4.img", FileSystemClass::kExt},
    };
    for (const auto& c : cases) {
        FileSystemClass found = FileSystemClass::kOther;
        ASSERT_EQ(DetectImageFileSystem(test::FixturePath(c.image), &found), 0) << c.image;
        EXPECT_EQ(found, c.expected) << c.image;
    }
}

// Byte-level changes to real boot sectors, for what the tools cannot make.
TEST(Detection, EdgeCasesOfTheBootSectorTests) {
    {  // BitLocker's own volume header.
        auto b = FirstBytes("detect-fat32.img");
        std::memcpy(b.data() + 3, "-FVE-FS-", 8);
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // BitLocker To Go keeps a FAT32-looking first sector with its marker at 0x1E0.
        auto b = FirstBytes("detect-fat32.img");
        std::memset(b.data() + 0x1E0, 'x', 8);
        std::memset(b.data() + 0x1E8, 0xFF, 19);
        b[0x1FB] = 0x00;
        b[0x1FC] = 0x1F;
        b[0x1FD] = 0x2C;
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // A damaged "FAT32   " type: FAT32 keeps 0 at 0x16, so nothing else passes.
        auto b = FirstBytes("detect-fat32.img");
        b[0x52] = 'X';
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // FAT16 does not depend on its type text.
        auto b = FirstBytes("detect-fat16.img");
        std::memset(b.data() + 0x36, '?', 8);
        EXPECT_EQ(Classify(b), FileSystemClass::kFat);
    }
    {  // 128 sectors per cluster is valid FAT.
        auto b = FirstBytes("detect-fat16.img");
        b[0x0D] = 0x80;
        EXPECT_EQ(Classify(b), FileSystemClass::kFat);
    }
    {  // NTFS with large clusters (0x80 and above) fails both tests.
        auto b = FirstBytes("detect-ntfs.img");
        b[0x0D] = 0x80;
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
        b[0x0D] = 0xF4;
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // Without the 55 AA signature NTFS is not NTFS.
        auto b = FirstBytes("detect-ntfs.img");
        b[0x1FF] = 0;
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // Zero sectors per cluster or a sector size that is no multiple of 512.
        auto b = FirstBytes("detect-fat12.img");
        b[0x0D] = 0;
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
        b = FirstBytes("detect-fat12.img");
        b[0x0B] = 0x00;
        b[0x0C] = 0x01;  // 256 bytes per sector
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // Ext group counts that disagree.
        auto b = FirstBytes("detect-ext4.img");
        test::PutLe(b, 1024 + 0x28, 1, 4);  // one inode per group: far more groups than blocks give
        EXPECT_EQ(Classify(b), FileSystemClass::kOther);
    }
    {  // All zeros and all ones.
        std::vector<unsigned char> zeros(kDetectionBytes, 0), ones(kDetectionBytes, 0xFF);
        EXPECT_EQ(Classify(zeros), FileSystemClass::kOther);
        EXPECT_EQ(Classify(ones), FileSystemClass::kOther);
    }
}

TEST(Factory, EnginesByClassAndScanKind) {
    EXPECT_NE(CreateImageEngine(test::FixturePath("detect-ext4.img"), kFirstImageNumber, kScanKindQuick, test::SharedTestSession()), nullptr);
    EXPECT_STREQ(EngineClassName(FileSystemClass::kExfat, kScanKindQuick), "CFastExfatRecovery");
    EXPECT_NE(CreateImageEngine(test::FixturePath("detect-exfat.img"), kFirstImageNumber, kScanKindQuick, test::SharedTestSession()), nullptr);
    EXPECT_EQ(EngineClassName(FileSystemClass::kOther, kScanKindQuick), nullptr);
    EXPECT_STREQ(EngineClassName(FileSystemClass::kOther, kScanKindFull), "CProfessionalRecovery");
    EXPECT_STREQ(EngineClassName(FileSystemClass::kNtfs, kScanKindQuick), "CFastNtfsRecovery");
    EXPECT_STREQ(EngineClassName(FileSystemClass::kFat, kScanKindQuick), "CFastFatRecovery");
}

// Listings name each kind after the factory's rows; requests about records of
// a quick engine's kind go to the full scan's quick engine.
TEST(Factory, EngineKindsComeFromTheTable) {
    const struct {
        std::int32_t kind;
        const char* name;
        bool quick;
    } cases[] = {
        {kEngineFastNtfs, "ntfs", true},          {kEngineFastFat, "fat", true},
        {kEngineProfessionalNtfs, "ntfs-rebuilt", false}, {kEngineProfessionalFat, "fat-rebuilt", false},
        {kEngineFileType, "carved", false},       {-1, "unknown", false},
        {99, "unknown", false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(EngineKindName(c.kind), c.name) << c.kind;
        EXPECT_EQ(IsQuickEngineKind(c.kind), c.quick) << c.kind;
    }
}

TEST(Factory, NoEngineForUnreadableOrShortTargets) {
    for (int kind : {kScanKindQuick, kScanKindFull}) {
        EXPECT_EQ(CreateImageEngine(test::FixturePath("detect-short.img"), kFirstImageNumber, kind, test::SharedTestSession()), nullptr);
        EXPECT_EQ(CreateImageEngine(test::FixturePath("detect-missing.img"), kFirstImageNumber, kind, test::SharedTestSession()), nullptr);
        EXPECT_EQ(CreateImageEngine(test::FixturePath(""), kFirstImageNumber, kind, test::SharedTestSession()), nullptr);
    }
    FileSystemClass found = FileSystemClass::kNtfs;
    EXPECT_NE(DetectImageFileSystem(test::FixturePath("detect-short.img"), &found), 0);
}

}  // namespace
}  // namespace sl
