/*
 * Checks sector reads over image files and in-memory sources, the unit-based file helpers, and the
 * answers for missing files and volumes. Most read tests look at the error code together with the
 * count of whole units, because a failed read can still deliver a valid beginning that callers may
 * use.
 */
#include <gtest/gtest.h>

#include "core/DiskReader.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// The size is deliberately no multiple of 512: 1953 sectors take 999,936 bytes and leave a tail of
// 64.
class MillionByteImage : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_.resize(1'000'000);
        // i * 7 alone repeats every 256 bytes and would make all sectors alike; i / 512 shifts the
        // pattern by one per sector, so data from a neighbouring sector fails the comparison.
        for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<unsigned char>(i * 7 + i / 512);
        path_ = dir_.File("million.img");
        test::WriteBytes(path_, bytes_);
        ASSERT_EQ(OpenImageReader(path_, &reader_), kErrorSuccess);
    }
    test::TempDir dir_;
    std::string path_;
    std::vector<unsigned char> bytes_;
    DiskReader reader_;
};

TEST_F(MillionByteImage, CountsWholeSectorsAndRefusesReadsPastTheEnd) {
    EXPECT_EQ(reader_.sectorCount, 1953u);
    std::vector<unsigned char> buffer(1024);
    std::int32_t got = -1;
    EXPECT_EQ(ReadSectors(reader_, 1952, 1, 512, buffer.data(), &got), kErrorSuccess);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(0, std::memcmp(buffer.data(), bytes_.data() + 1952 * 512, 512));
    // Sector 1952 is the last one, so a count of 2 runs past the end and the whole request is
    // refused, with nothing delivered.
    EXPECT_EQ(ReadSectors(reader_, 1952, 2, 512, buffer.data(), &got), kErrorInvalidParameter);
    EXPECT_EQ(got, 0);
    // UINT64_MAX + 1 wraps to 0, so a range check that simply adds start and count would let this
    // through.
    EXPECT_EQ(ReadSectors(reader_, UINT64_MAX, 1, 512, buffer.data(), &got), kErrorInvalidParameter);
    EXPECT_EQ(ReadSectors(reader_, 0, -1, 512, buffer.data(), &got), kErrorInvalidParameter);
}

TEST_F(MillionByteImage, ShortReadAtTheFileEndGivesTheWholeSectorsThatArrived) {
    // 4096-byte sectors as a file system inside the image would ask for them:
    // sector 243 is whole, sector 244 is cut by the end of the file.
    std::vector<unsigned char> buffer(8192);
    std::int32_t got = -1;
    // Sector 243 ends at byte 999,424, which leaves 576 bytes for the next one; that part is not
    // counted.
    EXPECT_EQ(ReadSectors(reader_, 243, 2, 4096, buffer.data(), &got), kErrorReadFault);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(0, std::memcmp(buffer.data(), bytes_.data() + 243 * 4096, 4096));
}

TEST_F(MillionByteImage, ReadsSpanningManyPiecesArriveWhole) {
    std::vector<unsigned char> buffer(300 * 512);
    std::int32_t got = 0;
    ASSERT_EQ(ReadSectors(reader_, 100, 300, 512, buffer.data(), &got), kErrorSuccess);
    EXPECT_EQ(got, 300);
    // Comparing all 153,600 bytes also catches a piece stored at the wrong offset.
    EXPECT_EQ(0, std::memcmp(buffer.data(), bytes_.data() + 100 * 512, buffer.size()));
}

TEST(DiskReader, FailingSectorsEndTheReadWithWhatArrived) {
    std::vector<unsigned char> bytes(64 * 512, 0xAB);
    DiskReader reader;
    ASSERT_EQ(OpenSourceReader(std::make_shared<FaultySource>(std::make_shared<MemorySource>(bytes),
                                                              std::set<std::uint64_t>{10}),
                               &reader),
              kErrorSuccess);
    std::vector<unsigned char> buffer(16 * 512);
    std::int32_t got = 0;
    // The read starts at 4 and sector 10 fails, so sectors 4 to 9 arrive: six.
    EXPECT_EQ(ReadSectors(reader, 4, 16, 512, buffer.data(), &got), kErrorReadFault);
    EXPECT_EQ(got, 6);
}

TEST(DiskReader, UnitHelpersReadAndWriteInPieces) {
    test::TempDir dir;
    File out;
    ASSERT_EQ(CreateNewFile(dir.File("out.bin"), &out), kErrorSuccess);
    std::vector<unsigned char> data(200'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
    std::uint32_t units = 0;
    // 400 units of 500 bytes are exactly the 200,000 bytes of data.
    EXPECT_EQ(WriteUnits(out, data.data(), 400, 500, &units), kErrorSuccess);
    EXPECT_EQ(units, 400u);
    out.Close();

    File in;
    ASSERT_EQ(OpenReadOnly(dir.File("out.bin"), &in), kErrorSuccess);
    std::vector<unsigned char> back(250'000);
    EXPECT_EQ(ReadUnits(in, back.data(), 500, 500, &units), kErrorReadFault);  // only 400 units exist
    EXPECT_EQ(units, 400u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
    std::uint32_t bytes = 7;
    // Asking for zero bytes succeeds even after the read above ran into the end of the file, and
    // the count is overwritten with 0.
    EXPECT_EQ(ReadFully(in, back.data(), 0, &bytes), kErrorSuccess);
    EXPECT_EQ(bytes, 0u);
}

TEST(DiskReader, MissingFilesAndFolders) {
    test::TempDir dir;
    DiskReader reader;
    EXPECT_EQ(OpenImageReader(dir.File("nope.img"), &reader), kErrorFileNotFound);
    // A folder exists but is no image, so it gets an error of its own.
    EXPECT_EQ(OpenImageReader(dir.path(), &reader), kErrorDirectory);
    std::uint64_t size = 1;
    EXPECT_EQ(GetFileSize64(dir.File("nope.img"), &size), kErrorFileNotFound);
}

TEST(VolumeQueries, AnswerNotFoundWithoutAnEnumeration) {
    // The outputs start out non-empty to show that a failed query clears them.
    std::uint64_t bytes = 1;
    std::string name = "x";
    const auto none = NoVolumeQueries();
    EXPECT_EQ(GetVolumeFreeBytes(*none, 1, &bytes), kErrorPathNotFound);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(GetVolumeFileSystemName(*none, 1, &name), kErrorPathNotFound);
    EXPECT_TRUE(name.empty());
    FlushVolume(*none, 1);  // silently skipped
}

}  // namespace
}  // namespace sl
