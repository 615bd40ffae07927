/*
 * Runs CFileTypeRecovery over disk images built in memory, with sample files placed at known
 * sectors, and checks which files are carved, their sizes and what recovery writes. A source is
 * opened first, then sectors are carved, and the records listed from the root feed recovery and
 * preview. Further tests hold the quicker paths, namely reads through the window, the block
 * classifier, the marker search and passing over a sector, against a slower reference that must
 * give the same answer. Carving leaves transport stream state in the engine's context, so the
 * order in which sectors are examined matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/DiskReader.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "scanlog/SavedScanRegistry.h"
#include "signature/CFileTypeRecovery.h"
#include "signature/SignatureInternal.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using namespace std::string_view_literals;

std::vector<unsigned char> Sample(const std::string& name) {
    return test::ReadBytes(test::FixturePath("samples/" + name));
}

// Overwrites whatever the image already holds there, so a later call wins where two files overlap.
// A failed assertion leaves this function before the copy but does not stop the calling test.
void Place(std::vector<unsigned char>& image, std::uint64_t sector, const std::vector<unsigned char>& bytes) {
    ASSERT_LE(sector * 512 + bytes.size(), image.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(sector * 512));
}

class CarvingEngine : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing sample is reported
    // before a test relies on its size or contents.
    void SetUp() override {
        test::TestSession().Registry().Load();
        test::TestSession().Registry().BeginNewScan();
        jpeg_ = Sample("sample.jpg");
        bmp_ = Sample("sample.bmp");
        ASSERT_FALSE(jpeg_.empty());
        ASSERT_FALSE(bmp_.empty());
    }
    // Carves every sector as the sweep does, honouring the skip.
    void Sweep(CFileTypeRecovery& engine, const std::vector<unsigned char>& image) {
        // Status 0 means a file starts at this sector. The skip is set back to 1 before each call,
        // so the loop moves forward by one sector unless the engine asks for more. starts_ gathers
        // the starts from these sweeps alone, not from direct CarveSector calls in a test.
        std::uint64_t found = 0;
        for (std::uint64_t sector = 0; sector < image.size() / 512;) {
            std::uint64_t skip = 1;
            const int status =
                engine.CarveSector(512, image.data() + sector * 512, sector, sector, image.size() / 512, -1, &found, &skip);
            if (status == 0) starts_.push_back(sector);
            sector += skip;
        }
    }
    std::vector<unsigned char> jpeg_, bmp_;
    std::vector<std::uint64_t> starts_;
};

TEST_F(CarvingEngine, NamesByStartSectorAndListsOnlyTheRoot) {
    // An empty image of 8192 sectors holds the same JPEG twice, so the two records can differ only
    // by where they start. The name is that sector number and the extension of the detected type.
    std::vector<unsigned char> image(8192 * 512, 0);
    Place(image, 100, jpeg_);
    Place(image, 4096, jpeg_);
    CFileTypeRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
    Sweep(engine, image);
    std::vector<ScanLogRecord> root;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].Name(), "100.jpg");
    EXPECT_EQ(root[1].Name(), "4096.jpg");
    EXPECT_EQ(root[0].size, jpeg_.size());
    EXPECT_EQ(root[0].engineKind, kEngineFileType);
    EXPECT_EQ(root[0].clusterBytes, -1);
    EXPECT_EQ(root[1].locationSector, 4096u);
    std::vector<ScanLogRecord> children;
    // Carved files form one flat list: neither a file as the parent nor a second argument of 1
    // lists anything, and both calls still succeed.
    EXPECT_EQ(engine.ListChildren(&root[0], 0, children), 0);
    EXPECT_TRUE(children.empty());
    EXPECT_EQ(engine.ListChildren(nullptr, 1, children), 0);
    EXPECT_TRUE(children.empty());
    std::uint32_t count = 0;
    EXPECT_EQ(engine.CountFiles(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(engine.GetRecordCount(), 2u);
}

TEST_F(CarvingEngine, HeaderSizedFilesAreLookedIntoOthersAreSkipped) {
    // A BMP's size is a header's claim: the sweep goes on inside it and finds
    // the JPEG three sectors in. A carved JPEG is jumped over whole.
    std::vector<unsigned char> image(4096 * 512, 0);
    Place(image, 500, bmp_);
    Place(image, 503, jpeg_);
    Place(image, 2000, jpeg_);
    CFileTypeRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
    // The skip starts at 0 here, so the 1 expected after the BMP must have been set by the engine.
    std::uint64_t found = 0, skip = 0;
    ASSERT_EQ(engine.CarveSector(512, image.data() + 500 * 512, 500, 0, 4096, -1, &found, &skip), 0);
    EXPECT_EQ(skip, 1u);
    ASSERT_EQ(engine.CarveSector(512, image.data() + 2000 * 512, 2000, 0, 4096, -1, &found, &skip), 0);
    // The skip is the size rounded up to whole sectors: 1025 bytes would give (1025 + 511) / 512 =
    // 3.
    EXPECT_EQ(skip, (jpeg_.size() + 511) / 512);
    // The count is added to across calls and not reset by them, so the BMP and the JPEG make 2.
    EXPECT_EQ(found, 2u);
    std::uint64_t none = 0;
    // An empty sector holds no start, which is told as kErrorInvalidParameter. The skip still
    // becomes 1, so a sweep can step past it.
    EXPECT_EQ(engine.CarveSector(512, image.data() + 10 * 512, 10, 0, 4096, -1, &found, &none), kErrorInvalidParameter);
    EXPECT_EQ(none, 1u);
    // The JPEG at 503 is found only if the sweep enters the BMP; a jump over the whole BMP could
    // pass it.
    Sweep(engine, image);
    EXPECT_NE(std::find(starts_.begin(), starts_.end(), 503u), starts_.end());
}

TEST_F(CarvingEngine, AZipRightBeforeAnotherZipKeepsItsOwnEndRecord) {
    // Both end records lie in the zip's first chunk; the docx's is not the zip's.
    const auto zip = Sample("sample.zip");
    const auto docx = Sample("sample.docx");
    const auto pdf = Sample("sample.pdf");
    std::vector<unsigned char> image(1024 * 512, 0);
    // The docx begins on the first sector after the zip. A zip of 700 bytes takes (700 + 511) /
    // 512 = 2 sectors, which would put the docx at 12. Two empty sectors then separate the docx
    // from the first PDF.
    const std::uint64_t zipAt = 10, docxAt = zipAt + (zip.size() + 511) / 512;
    const std::uint64_t pdfAt = docxAt + (docx.size() + 511) / 512 + 2;
    Place(image, zipAt, zip);
    Place(image, docxAt, docx);
    Place(image, pdfAt, pdf);
    // A second PDF follows the first without a gap, so the first must end at its own end marker
    // and not at the one in the next file.
    Place(image, pdfAt + (pdf.size() + 511) / 512, pdf);
    CFileTypeRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
    Sweep(engine, image);
    std::vector<ScanLogRecord> root;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    // Looking up a sector with no record yields 0, so a file that was not carved fails the size
    // comparison as well.
    std::map<std::uint64_t, std::uint64_t> sizes;
    for (const auto& r : root) sizes[r.locationSector] = r.size;
    EXPECT_EQ(sizes[zipAt], zip.size());
    EXPECT_EQ(sizes[docxAt], docx.size());
    EXPECT_EQ(sizes[pdfAt], pdf.size());
}

// Reads served from the sweep's chunk in memory give what the disk gives.
TEST(SignatureWindow, ReadsThroughTheWindowMatchTheDisk) {
    std::vector<unsigned char> image(64 * 512);
    // 512 * 131 is a multiple of 256, so without the second term all sectors would be alike. With
    // it the first byte of sector s is s, and a read from the wrong sector shows.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 131 + i / 512);
    DiskReader reader;
    ASSERT_EQ(OpenSourceReader(std::make_shared<MemorySource>(image), &reader), 0);
    SignatureContext context;
    context.reader = &reader;
    context.sectorSize = 512;
    // The window holds sectors 10..19, with a wrong byte that shows where
    // bytes came from.
    std::vector<unsigned char> window(image.begin() + 10 * 512, image.begin() + 20 * 512);
    // The context holds a plain pointer into the vector, so the vector must stay alive and keep
    // its size, and the change made to it further down is seen by later reads.
    context.window = window.data();
    context.windowFirst = 10;
    context.windowCount = 10;
    // The window ends at sector 19 and the disk at 63. The cases lie inside the window, run past
    // its end (15 to 24), lie before it, take its last sector, end exactly at the disk's end (60
    // to 63) and reach beyond it (62 to 65).
    const struct {
        std::uint64_t sector;
        std::uint32_t count;
        int error;
    } cases[] = {{12, 4, 0}, {15, 10, 0}, {2, 4, 0}, {19, 1, 0}, {60, 4, 0}, {62, 4, kErrorInvalidParameter}};
    for (const auto& c : cases) {
        // Both buffers start as zeros and both counts as -1, so a failed read is also compared for
        // what it leaves behind.
        std::vector<unsigned char> viaWindow(c.count * 512, 0), viaDisk(c.count * 512, 0);
        std::int32_t gotWindow = -1, gotDisk = -1;
        EXPECT_EQ(signature::ReadThroughWindow(context, c.sector, c.count, viaWindow.data(), &gotWindow), c.error) << c.sector;
        EXPECT_EQ(ReadSectors(reader, c.sector, static_cast<std::int32_t>(c.count), 512, viaDisk.data(), &gotDisk),
                  c.error);
        EXPECT_EQ(gotWindow, gotDisk) << c.sector;
        EXPECT_EQ(viaWindow, viaDisk) << c.sector;
    }
    // This has to come after the loop, whose reads of sector 15 must still match the disk. The
    // byte goes from 15 to 240 in the window alone.
    window[5 * 512] ^= 0xFF;  // sector 15, as only the window holds it
    std::vector<unsigned char> out(512);
    std::int32_t got = 0;
    ASSERT_EQ(signature::ReadThroughWindow(context, 15, 1, out.data(), &got), 0);
    EXPECT_NE(out[0], image[15 * 512]) << "sector 15 came from the window";
}

TEST_F(CarvingEngine, RecoverWritesExactlyTheSizeAndPreviewsFollowTheirType) {
    std::vector<unsigned char> image(4096 * 512, 0);
    Place(image, 64, jpeg_);
    CFileTypeRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
    Sweep(engine, image);
    std::vector<ScanLogRecord> root;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    ASSERT_EQ(root.size(), 1u);
    // With a size that is a multiple of 512, a copy rounded up to whole sectors would look the
    // same as an exact one.
    ASSERT_NE(jpeg_.size() % 512, 0u) << "the sample should end inside a sector";

    test::TempDir dir;
    // The photo folder does not exist in the new temporary folder, so recovery has to create it.
    const std::string out = dir.File("photo/64.jpg");
    EXPECT_EQ(engine.Recover(&root[0], out, 0), 0);
    EXPECT_EQ(test::ReadBytes(out), jpeg_);
    EXPECT_EQ(engine.Recover(&root[0], out, 0), kErrorFileExists) << "an existing file is never overwritten";
    EXPECT_EQ(engine.Recover(nullptr, out, 0), kErrorInvalidParameter);

    // A size of zero is a success and leaves an empty file, rather than being treated as nothing
    // to recover.
    ScanLogRecord empty = root[0];
    empty.size = 0;
    EXPECT_EQ(engine.Recover(&empty, dir.File("empty.jpg"), 0), 0);
    EXPECT_TRUE(PathExists(dir.File("empty.jpg")));
    EXPECT_TRUE(test::ReadBytes(dir.File("empty.jpg")).empty());

    std::string preview;
    // The count carries the buffer's capacity in and the bytes delivered out. A JPEG preview goes
    // to a file whose path is returned, so no buffer is needed and the count comes back as 0.
    std::uint32_t bytes = 100;
    EXPECT_EQ(engine.ReadFileData(root[0], &preview, nullptr, &bytes, nullptr, nullptr), 0);
    EXPECT_EQ(test::FileNameOfPath(preview), "tmp.jpg");
    EXPECT_EQ(test::ReadBytes(preview), jpeg_);
    EXPECT_EQ(bytes, 0u);

    // The bytes are still those of the JPEG and only the name has changed, which shows that the
    // kind of preview follows the extension. A text goes into the buffer, and no preview file is
    // named.
    ScanLogRecord text = root[0];
    text.SetName("64.txt");
    std::vector<unsigned char> buffer(100);
    bytes = 100;
    preview.clear();
    EXPECT_EQ(engine.ReadFileData(text, &preview, buffer.data(), &bytes, nullptr, nullptr), 0);
    EXPECT_TRUE(preview.empty());
    EXPECT_EQ(bytes, 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), jpeg_.begin()));
}

TEST_F(CarvingEngine, ACopyPastTheEndOfTheTargetReportsTheReadFault) {
    std::vector<unsigned char> image(200 * 512, 0);
    // Ten sectors remain from 190 to the end. A sample of more than five sectors is cut to its
    // first sector, which is enough for detection, so the image has room for it.
    Place(image, 190, bmp_.size() > 5 * 512 ? std::vector<unsigned char>(bmp_.begin(), bmp_.begin() + 512) : bmp_);
    CFileTypeRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
    Sweep(engine, image);
    std::vector<ScanLogRecord> root;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, root), 0);
    ASSERT_FALSE(root.empty());
    ScanLogRecord wild = root[0];
    // A million bytes need 1954 sectors, and the target holds ten from here on. The copy must
    // therefore fail, yet leave those 10 * 512 = 5120 bytes in the file.
    wild.size = 1'000'000;  // a header claiming more than the target holds
    test::TempDir dir;
    struct Seen {
        int lastError = 0;
        int calls = 0;
    } seen;
    // The lambda captures nothing, so that it can serve as a plain function pointer, and reaches
    // its counters through the user pointer. It keeps the last nonzero error, so a later report
    // without one does not erase it.
    engine.SetProgressCallbacks(nullptr, [](void* u, int, int, int error, const std::string&) {
        auto* s = static_cast<Seen*>(u);
        ++s->calls;
        if (error) s->lastError = error;
        return 0;
    }, &seen, 100);
    EXPECT_NE(engine.Recover(&wild, dir.File("wild.bmp"), 0), 0);
    EXPECT_NE(seen.lastError, 0);
    EXPECT_EQ(test::ReadBytes(dir.File("wild.bmp")).size(), 10u * 512) << "what the target holds is kept";
}

// Every sample, each also starting at a block's last sector, a transport stream and
// its continuation, an M2TS start and a later packet of it, text after text,
// with random sectors between, and FAT directory sectors: the sweep's
// classifier claims every sector where DetectFileType could find a start in
// any state the sweep leaves behind; elsewhere an end search stops only at a
// file-system structure.
TEST_F(CarvingEngine, TheSweepsClassifierClaimsEveryPossibleStart) {
    std::vector<unsigned char> image;
    std::uint32_t seed = 5;
    // The seed is fixed, so each run builds the same image. The bytes come from the upper bits
    // because the low bits of such a generator repeat after few steps.
    auto random = [&](std::size_t sectors) {
        for (std::size_t i = 0; i < sectors * 512; ++i) {
            seed = seed * 1103515245u + 12345u;
            image.push_back(static_cast<unsigned char>(seed >> 16));
        }
    };
    // Padding to a whole sector makes whatever is added next begin on a sector boundary, where
    // starts are looked for.
    auto add = [&](const std::vector<unsigned char>& bytes) {
        image.insert(image.end(), bytes.begin(), bytes.end());
        image.resize((image.size() + 511) / 512 * 512, 0);
    };
    for (const char* name : {"jpg", "png", "gif", "bmp", "pdf", "zip", "docx", "xlsx", "doc", "xls", "ppt", "ole",
                             "mp3", "wav", "mid", "ape", "mp4", "mov", "3gp", "mkv", "avi", "flv", "asf", "ts", "mts",
                             "mpg", "mxf", "7z", "gz", "rar", "cab", "db", "tif", "psd", "ico", "ttf", "exe"}) {
        random(3);
        add(Sample(std::string("sample.") + name));
        // The same again, its first sector the last of a block.
        image.resize((image.size() / 512 / 64 + 1) * 64 * 512 - 512, 0);
        // With 70 sectors so far, the image is filled up to (70 / 64 + 1) * 64 - 1 = 127, so this
        // copy starts at sector 127, the last of the block 64 to 127. The classifier then has one
        // sector of the file in that block to judge it by.
        add(Sample(std::string("sample.") + name));
    }
    const auto mts = Sample("sample.mts");
    std::vector<unsigned char> later(mts.begin(), mts.begin() + 512);
    later[0] = 1;  // a running time stamp
    add(later);
    add(std::vector<unsigned char>(900, 'a'));
    // A FAT root folder and NTFS file records.
    const auto fat = test::ReadBytes(test::FixturePath("fat12.img"));
    const auto ntfs = test::ReadBytes(test::FixturePath("ntfs-main.img"));
    // The slices taken below reach these sizes, and a shorter fixture would make their iterators
    // run past the end.
    ASSERT_GE(fat.size(), 33u * 512);
    ASSERT_GE(ntfs.size(), 16384u + 8192);
    add({fat.begin() + 19 * 512, fat.begin() + 33 * 512});
    add({ntfs.begin() + 16384, ntfs.begin() + 16384 + 8192});
    random(8);
    DiskReader reader;
    ASSERT_EQ(OpenSourceReader(std::make_shared<MemorySource>(image), &reader), 0);
    const std::uint64_t sectors = image.size() / 512;

    CFileTypeRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
    auto classifier = engine.MakeClassifier();
    ASSERT_NE(classifier, nullptr);
    std::vector<std::uint8_t> claims(sectors);
    // Each call sees one block of up to 64 sectors and writes one claim for each of them. The last
    // block may be shorter.
    for (std::uint64_t first = 0; first < sectors; first += 64) {
        const std::uint64_t n = std::min<std::uint64_t>(64, sectors - first);
        classifier->Classify({ByteView(image.data() + first * 512, n * 512), first, 512}, claims.data() + first);
    }

    std::uint64_t claimed = 0, structures = 0;
    // Detection and end search get separate contexts, so the start and current sector set for the
    // search do not affect detection.
    SignatureContext context, search;
    context.reader = search.reader = &reader;
    for (std::uint64_t sector = 0; sector < sectors; ++sector) {
        const ByteView bytes(image.data() + sector * 512, 512);
        claimed += claims[sector] & kClaimOffer;
        // A claim may be a false alarm, since detection still decides there. An unclaimed sector
        // is not offered to it, so a missed start would be lost, and those sectors are the ones
        // tested.
        if ((claims[sector] & kClaimOffer) != 0) continue;
        // The three bits of the state cover all combinations: 1 sets tsCheck, 2 sets mtsFollows
        // and 4 adds a range over the whole image. State 5 is thus tsCheck with a range. All three
        // are set again in each round, so one call cannot influence the next.
        for (int state = 0; state < 8; ++state) {
            for (SignatureContext* c : {&context, &search}) {
                c->tsCheck = (state & 1) != 0;
                c->mtsFollows = (state & 2) != 0;
                c->tsRanges.clear();
                if ((state & 4) != 0) c->tsRanges.push_back({0, sectors});
            }
            DetectedFile found;
            EXPECT_EQ(DetectFileType(context, bytes.data(), 512, sector, 0, sectors, -1, 0, &found),
                      kErrorInvalidParameter)
                << "sector " << sector << " state " << state;
            // An end search of a file that started earlier.
            search.startSector = sector > 0 ? sector - 1 : 0;
            search.currentSector = sector;
            // Only the file-system test is left for an end search there.
            const bool structure = IsFileSystemSector(bytes.data(), bytes.size());
            // Counted in state 0 alone, or each structure would be counted eight times.
            structures += structure && state == 0;
            EXPECT_EQ(signature::IsNextFileStart(search, bytes, true), structure) << "sector " << sector;
            EXPECT_EQ(signature::IsNextFileStart(search, bytes, false), structure) << "sector " << sector;
        }
    }
    // Claiming all sectors would skip the checks above and pass, so the share of claims is
    // bounded. The count of structures shows that their branch was really taken.
    EXPECT_LT(claimed, sectors / 3) << "most sectors are offered no further";
    EXPECT_GT(structures, 4u) << "file-system sectors among those left";
}

// The marker search finds what memmem finds, from any start, for short
// needles (its own loop) and long ones.
TEST(FindBytes, AgreesWithMemmem) {
    std::vector<unsigned char> hay(5000);
    std::uint32_t seed = 3;
    for (auto& b : hay) {
        seed = seed * 1103515245u + 12345u;
        // About one byte in four is forced to 0xFF, which gives the search many false beginnings
        // and runs of the needles' first byte.
        b = static_cast<unsigned char>((seed >> 16) % 4 == 0 ? 0xFF : (seed >> 8));
    }
    // A match in the last two bytes makes the start at size - 2 succeed, which tests the upper
    // limit of the search.
    const unsigned char tail[] = {0xFF, 0xD9};
    std::copy(std::begin(tail), std::end(tail), hay.end() - 2);
    const ByteView view(hay.data(), hay.size());
    // The sv suffix keeps a literal's full length; without it the last needle would end at its
    // zero byte, after two of its nine bytes.
    for (std::string_view needle : {"\xFF"sv, "\xFF\xD9"sv, "\xFF\xFF\xFF"sv, "%%EOF"sv, "PK\x05\x06"sv,
                                    "\xFF\xD9\x00\x01\x02\x03\x04\x05\x06"sv}) {
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{777}, hay.size() - 2, hay.size()}) {
            const void* hit = from <= hay.size() ? memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size())
                                                 : nullptr;
            // The position is counted from the start of the data, not from where the search began:
            // a hit at 800 from a start of 777 is 800, not 23.
            const std::optional<std::size_t> expected =
                hit == nullptr ? std::nullopt
                               : std::optional<std::size_t>(static_cast<const unsigned char*>(hit) - hay.data());
            EXPECT_EQ(signature::FindBytes(view, needle, from), expected) << needle.size() << " from " << from;
        }
    }
}

// What the sweep's ordered pass does with a sector the classifier left is
// what carving it would have done.
TEST_F(CarvingEngine, PassingOverASectorLeavesWhatCarvingItLeaves) {
    std::vector<unsigned char> image(64 * 512, 0);
    Place(image, 0, jpeg_);
    Place(image, 20, Sample("sample.mts"));
    for (std::size_t i = 40 * 512; i < 41 * 512; ++i) image[i] = static_cast<unsigned char>(i * 7 + 3);
    const ByteView noise(image.data() + 40 * 512, 512);
    for (std::uint64_t start : {0u, 20u}) {
        // Both engines carve the same start and so hold the same state. One then carves the noise
        // sector and the other passes over it, and the states are compared.
        CFileTypeRecovery carved(test::SharedTestSession()), passed(test::SharedTestSession());
        for (CFileTypeRecovery* engine : {&carved, &passed}) {
            ASSERT_EQ(engine->OpenSource(std::make_shared<MemorySource>(image), 1001), 0);
            std::uint64_t found = 0, skip = 1;
            ASSERT_EQ(engine->CarveSector(512, image.data() + start * 512, start, 0, 64, -1, &found, &skip), 0);
        }
        // The state a start leaves, which the next sector examined resets.
        EXPECT_TRUE(start == 0 ? !carved.Context().tsCheck : carved.Context().mtsFollows) << start;
        // The check above shows that the start really left its mark; without it two untouched
        // contexts would agree and prove nothing.
        std::uint64_t found = 0, skip = 1;
        EXPECT_EQ(carved.CarveSector(512, noise.data(), 40, 0, 64, -1, &found, &skip), kErrorInvalidParameter);
        passed.PassOver({noise, 40, noise});
        EXPECT_EQ(passed.Context().tsCheck, carved.Context().tsCheck) << start;
        EXPECT_EQ(passed.Context().mtsFollows, carved.Context().mtsFollows) << start;
        EXPECT_EQ(passed.Context().tsRanges.size(), carved.Context().tsRanges.size());
        EXPECT_EQ(passed.SectorSize(), carved.SectorSize());
    }
}

}  // namespace

}  // namespace sl
