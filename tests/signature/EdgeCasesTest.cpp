// The end rules' hard cases, the context carried between calls, progress and
// cancellation, failed reads, and headers whose numbers point anywhere.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/IFileRecoveryParse.h"
#include "signature/SignatureInternal.h"
#include "signature/SignatureTestSupport.h"
#include "support/TestSupport.h"

namespace sl::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Grows the buffer when the text would run past its end and keeps existing bytes otherwise. A
// plain literal converts to a view that stops at its first zero byte, so text with zeros inside
// needs a string_view with an explicit length.
void Put(Bytes& b, std::size_t at, std::string_view text) {
    if (b.size() < at + text.size()) b.resize(at + text.size());
    std::memcpy(b.data() + at, text.data(), text.size());
}

Bytes Filled(std::size_t size, unsigned char value) { return Bytes(size, value); }

// The 0x55 fill holds no 0xFF byte, so the only end markers in the picture are those a test puts
// in. The length 11 keeps the zero that ends "JFIF".
Bytes JfifStart(std::size_t size) {
    Bytes b = Filled(size, 0x55);
    Put(b, 0, std::string_view("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
    return b;
}

TEST(JpegEnd, ThumbnailEoiInTheFirstSectorEndsOnlyWhenPadded) {
    // The thumbnail's EOI is followed by more image data: the padded EOI in
    // sector 2 ends the file.
    Bytes jpeg = JfifStart(2 * kSector + 100);
    // Bytes 202 onwards are still 0x55, so this marker has no padding behind it and must not end
    // the file at 202.
    Put(jpeg, 200, "\xFF\xD9");
    // The marker takes bytes 1122 and 1123, the last two of the 1124-byte file, so the expected
    // size is the full length.
    Put(jpeg, 2 * kSector + 98, "\xFF\xD9");
    ImageBuilder image;
    const std::uint64_t start = image.Add(jpeg);
    image.AddZeros(8);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    ASSERT_EQ(disk.Detect(start, &found), 0);
    EXPECT_EQ(found.size, jpeg.size());

    // A file that fits in its first sector ends at its padded EOI.
    Bytes small = JfifStart(300);
    // Bytes 298 and 299 are the last of the 300, and what follows them in the image is no longer
    // part of the picture.
    Put(small, 298, "\xFF\xD9");
    ImageBuilder one;
    one.Add(small);
    // Random sectors instead of zeros: the end has to come from the padding inside the first
    // sector, not from empty sectors after it.
    one.AddRandom(8, 3);
    MemoryDisk smallDisk(one.bytes());
    ASSERT_EQ(smallDisk.Detect(0, &found), 0);
    EXPECT_EQ(found.size, 300u);
}

TEST(JpegEnd, LastPaddedEoiBeforeTheNextFileDecides) {
    // Two padded EOIs in separate chunks and then a PNG: the later one wins.
    Bytes jpeg = JfifStart(200 * kSector);
    Bytes pad(kSector, 0);
    // Zeroing sector 10 pads the marker that the next line puts in the last two bytes of sector 9.
    // Without it that marker would be followed by 0x55 and would not be a candidate.
    std::memcpy(jpeg.data() + 10 * kSector, pad.data(), kSector);
    Put(jpeg, 10 * kSector - 2, "\xFF\xD9");
    // This marker ends at 199 * 512 = 101888, and sector 199 is zeroed to pad it. The file Add
    // receives is 200 sectors long, so the expected size leaves out that last zero sector.
    Put(jpeg, 199 * kSector - 2, "\xFF\xD9");
    std::memcpy(jpeg.data() + 199 * kSector, pad.data(), kSector);
    ImageBuilder image;
    const std::uint64_t start = image.Add(jpeg);
    image.Add(Sample("sample.png"));
    image.AddZeros(2);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    ASSERT_EQ(disk.Detect(start, &found), 0);
    EXPECT_EQ(found.size, 199u * kSector);
}

TEST(MpegEnd, PackHeadersInsideTheStreamDoNotEndIt) {
    const Bytes mpeg = Sample("sample.mpg");
    ImageBuilder image;
    const std::uint64_t start = image.Add(mpeg);
    image.AddRandom(16, 5);
    MemoryDisk disk(image.bytes());
    // The stream holds sectors that the MPEG test alone would call starts.
    int inner = 0;
    // Starts one sector after the file's first, which is a start by right, and the division leaves
    // out a partly filled last sector.
    for (std::uint64_t n = start + 1; n < start + mpeg.size() / kSector; ++n)
        if (signature::RecogniseSector(disk.context, ByteView(disk.Sector(n), kSector)).code == FileType::Mpeg) ++inner;
    // Guards the test itself: if no inner sector looked like a start, the size check below would
    // pass without proving that such sectors are ignored.
    ASSERT_GT(inner, 0);
    DetectedFile found;
    ASSERT_EQ(disk.Detect(start, &found), 0);
    EXPECT_EQ(found.size, mpeg.size());
}

// 300 packets: sector 47 begins exactly at packet 128.
Bytes TransportStream() {
    // 300 * 188 = 56400 bytes. The 0x11 fill differs from the sync byte 0x47, so sync bytes stand
    // only at packet starts. Sector 47 starts at 47 * 512 = 24064, which is also 128 * 188.
    Bytes ts(300 * 188, 0x11);
    for (std::size_t p = 0; p < 300; ++p) Put(ts, p * 188, "\x47\x01\x00\x10");
    return ts;
}

TEST(TransportStream, NotRestartedInsideACarvedStream) {
    const Bytes ts = TransportStream();
    ImageBuilder image;
    image.Add(ts);
    image.AddZeros(8);
    MemoryDisk disk(image.bytes());
    DetectedFile found;

    // Without the stream test a sector in step with the packets is a start.
    SignatureContext plain;
    // Only the reader is set, so this context knows of no carved stream. The calls further down
    // share disk.context instead, and their order matters because each sees what the earlier ones
    // left there.
    plain.reader = &disk.reader;
    EXPECT_EQ(DetectFileType(plain, disk.Sector(47), kSector, 47, 0, 1, -1, 0, &found), 0);
    EXPECT_EQ(found.code, FileType::Ts);

    ASSERT_EQ(disk.Detect(0, &found), 0);
    EXPECT_EQ(found.code, FileType::Ts);
    EXPECT_EQ(found.size, ts.size());
    ASSERT_EQ(disk.context.tsRanges.size(), 1u);
    EXPECT_EQ(disk.context.tsRanges[0].pos, 0u);
    // The range counts in sectors and End() is one past the last: 56400 bytes round up to 111
    // sectors, so the last one is 110.
    EXPECT_EQ(disk.context.tsRanges[0].End() - 1, (ts.size() + kSector - 1) / kSector - 1);
    ASSERT_TRUE(disk.context.tsCheck);
    // Inside the stream: continues the packets of the sector before.
    EXPECT_EQ(disk.Detect(47, &found), 87);
    // The first sector again: lies in a stream already carved.
    EXPECT_EQ(disk.Detect(0, &found), 87);
}

TEST(TransportStream, RunStopsAtTheFirstPacketWithoutSync) {
    Bytes ts = TransportStream();
    // Clears the sync byte of packet 150, at offset 28200. Packets 0 to 149 are intact, so the run
    // measures 150 * 188 = 28200 bytes although good packets follow the gap.
    ts[150 * 188] = 0x00;
    ImageBuilder image;
    image.Add(ts);
    image.AddZeros(4);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    ASSERT_EQ(disk.Detect(0, &found), 0);
    EXPECT_EQ(found.size, 150u * 188);
}

TEST(M2ts, LaterPatPacketsOfTheSameStreamAreNoStart) {
    const Bytes mts = Sample("sample.mts");
    Bytes later(mts.begin(), mts.begin() + kSector);
    // Changes only the four bytes in front of the first packet, so the sector differs from the
    // sample's own start but must still be recognised.
    Put(later, 0, "\x01\x02\x03\x04");  // a running time stamp
    MemoryDisk disk(Bytes(mts.begin(), mts.begin() + kSector));
    DetectedFile found;
    EXPECT_EQ(DetectFileType(disk.context, later.data(), kSector, 0, 0, 1, -1, 0, &found), 0);
    ASSERT_TRUE(disk.context.mtsFollows);
    // Same bytes and same arguments as the first call. Only mtsFollows, set by that call, turns
    // the answer from 0 into 87.
    EXPECT_EQ(DetectFileType(disk.context, later.data(), kSector, 0, 0, 1, -1, 0, &found), 87);
}

// A zip's archive comment follows its end record: the carve ends after it,
// whatever follows on the disk.
TEST(ZipEnd, TakesTheArchiveComment) {
    Bytes zip = Sample("sample.zip");
    ASSERT_GE(zip.size(), 22u);
    // An end record without a comment is 22 bytes long, so it has to start here. The two checks
    // below stop the test if the sample already carries a comment, since the length would then be
    // written to the wrong place.
    const std::size_t record = zip.size() - 22;
    ASSERT_EQ(zip[record], 'P');
    ASSERT_EQ(zip[record + 3], 6);
    const std::string comment = "written by zip -z: an archive comment";
    // The comment length is a little-endian 16-bit field at offset 20 of the record. The text has
    // 37 characters, so the low byte holds it all; a text of 256 or more would need the high byte
    // too.
    zip[record + 20] = static_cast<unsigned char>(comment.size());
    zip[record + 21] = 0;
    zip.insert(zip.end(), comment.begin(), comment.end());
    for (bool random : {false, true}) {
        ImageBuilder image;
        const std::uint64_t start = image.Add(zip);
        if (random) {
            ImageBuilder noise;
            noise.AddRandom(1, 4);
            // Finds the slack between the end of the zip and the end of its last sector. This has
            // to run before AddZeros: the slack is shorter than a sector, so one sector of noise
            // covers it, while with more sectors appended the loop would read past the noise.
            const std::size_t end = start * kSector + zip.size();
            for (std::size_t i = end; i < image.bytes().size(); ++i) image.bytes()[i] = noise.bytes()[i - end];
        }
        image.AddZeros(3);
        MemoryDisk disk(image.bytes());
        DetectedFile found;
        ASSERT_EQ(disk.Detect(start, &found), 0);
        EXPECT_EQ(found.size, zip.size());
    }
}

TEST(NextFile, FileSystemSectorsEndACarvedFile) {
    const Bytes dbx = Sample("sample.dbx");
    for (std::string_view structure : {std::string_view("FILE0"), std::string_view("INDX(")}) {
        SCOPED_TRACE(std::string(structure));
        ImageBuilder image;
        const std::uint64_t start = image.Add(dbx);
        // A fill of spaces leaves the five-character tag at offset 0 as the only thing that marks
        // this sector as a file system structure.
        Bytes record(kSector, 0x20);
        Put(record, 0, structure);
        image.Add(record);
        image.AddZeros(4);
        MemoryDisk disk(image.bytes());
        DetectedFile found;
        ASSERT_EQ(disk.Detect(start, &found), 0);
        // The search works in whole sectors, so the size is the sample's length rounded up to the
        // next sector, where the structure begins.
        EXPECT_EQ(found.size, (dbx.size() + kSector - 1) / kSector * kSector);
    }
}

TEST(Ole2End, DamagedHeaderSizedByTheWordClassName) {
    Bytes doc = Filled(40 * kSector, 0x33);
    Put(doc, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    Put(doc, 30, std::string_view("\x07\x00", 2));  // no valid sector shift
    // 0xEC 0xA5 is the little-endian magic number that opens a Word document stream; it stands in
    // the sector right after the compound-file header.
    Put(doc, kSector, std::string_view("\xEC\xA5", 2));
    Put(doc, 30 * kSector + 10, std::string_view("\x01\x00\xFE\xFF\x03\x0A", 6));
    Put(doc, 31 * kSector + 100, "Microsoft Office Word \xCE\xC4\xB5\xB5");
    ImageBuilder image;
    image.Add(doc);
    image.AddZeros(4);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    ASSERT_EQ(disk.Detect(0, &found), 0);
    EXPECT_EQ(found.code, FileType::Doc);
    // The class name lies in sector 31, and the file is taken to end with that sector: 31 + 1 = 32
    // sectors. The 0x33 fill in sectors 32 to 39 is left out.
    EXPECT_EQ(found.size, 32u * kSector);
}

TEST(Ole2End, DifatChainThatLoopsFallsBack) {
    Bytes doc = Filled(8 * kSector, 0x00);
    Put(doc, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    PutLe(doc, 30, 9, 2);
    // The header itself has room for 109 FAT sector numbers, so a count of 300 forces the reader
    // to follow the DIFAT chain.
    PutLe(doc, 44, 300, 4);   // FAT sectors: needs DIFAT sectors
    PutLe(doc, 72, 5, 4);     // five DIFAT sectors...
    PutLe(doc, 68, 1, 4);     // ...starting at sector 1, which names itself
    // Compound-file sector n lies at (n + 1) * 512 because the header takes the first 512 bytes,
    // so sector 1 is at 2 * kSector. Its last four bytes, entry 127, name the next DIFAT sector;
    // the value 1 makes it point to itself.
    PutLe(doc, 2 * kSector + 127 * 4, 1, 4);
    ImageBuilder image;
    image.Add(doc);
    image.AddZeros(4);
    MemoryDisk disk(image.bytes());
    DetectedFile found;
    ASSERT_EQ(disk.Detect(0, &found), 0);
    EXPECT_EQ(found.size, disk.reader.sectorCount * kSector);  // the fallback ran to the end
}

// One row of the header test: a label for the failure trace, a sector that serves as the entire
// disk, and the size expected from its header.
struct HeaderCase {
    const char* what;
    Bytes sector;
    std::uint64_t size;
};

TEST(HeaderLengths, AreCappedAndNeverTrusted) {
    // Builds a zeroed sector from texts (offset, bytes) and little-endian numbers (offset, value,
    // width). Numbers are written after texts, so a number wins where the two overlap.
    const auto with = [](std::initializer_list<std::pair<std::size_t, std::string_view>> parts,
                         std::initializer_list<std::tuple<std::size_t, std::uint64_t, std::size_t>> values) {
        Bytes b(kSector, 0);
        for (auto [at, text] : parts) Put(b, at, text);
        for (auto [at, value, n] : values) PutLe(b, at, value, n);
        return b;
    };
    // Both identifiers contain zero bytes, so the length 16 has to be given. The size field lies
    // 40 bytes into the properties object: at 30 + 40 = 70 in the capped case, but at 480 + 40 =
    // 520 in the cut one, past the 512-byte sector.
    const std::string_view asfHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string_view asfProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    // A length above its type's cap gives the cap, and one too small to be true gives one sector.
    // Wav has no cap, and 0xFFFFFFFF + 8 no longer fits 32 bits, so the sum needs 64. The icon's
    // data starts at 6 + 2 * 16 = 38; its second image starts where the first ends, at 38 + 0x100
    // = 294, and the size is 294 + 0x7FFFFFFF.
    const HeaderCase cases[] = {
        {"bmp length capped", with({{0, "BM"}}, {{2, 0xFFFFFFFF, 4}, {14, 40, 4}}), 0x8000000},
        {"cab length capped", with({{0, "MSCF"}}, {{8, 0xFFFFFFFF, 4}}), 0x40000000},
        {"cab length too short", with({{0, "MSCF"}}, {{8, 20, 4}}), kSector},
        {"fws length capped", with({{0, "FWS\x05"}}, {{4, 0xFFFFFFFF, 4}}), 0x10000000},
        {"asf size capped", with({{0, asfHeader}, {30, asfProperties}}, {{70, 0xFFFFFFFFFFFFULL, 8}}), 0x10000000},
        {"asf object cut by the sector end", with({{0, asfHeader}, {480, asfProperties}}, {}), kSector},
        {"avi tiny length", with({{0, "RIFF"}, {8, "AVI LIST"}}, {{4, 8, 4}}), kSector},
        {"wav length as stored", with({{0, "RIFF"}, {8, "WAVEfmt "}}, {{4, 0xFFFFFFFF, 4}}), 0xFFFFFFFFull + 8},
        {"ico entries chained", with({{0, std::string_view("\0\0\1\0", 4)}},
                                     {{4, 2, 2}, {6 + 8, 0x100, 4}, {6 + 12, 38, 4}, {22 + 8, 0x7FFFFFFF, 4},
                                      {22 + 12, 38 + 0x100, 4}}),
         38 + 0x100 + 0x7FFFFFFFull},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The disk is a single sector, yet sizes up to gigabytes are expected: these lengths come
        // from the header and are not cut at the end of the disk.
        MemoryDisk disk(c.sector);
        DetectedFile found;
        ASSERT_EQ(disk.Detect(0, &found), 0);
        EXPECT_EQ(found.size, c.size);
    }

    // Directories that do not add up are no icon, fonts whose table count
    // points past the sector no font.
    const Bytes badIcon = with({{0, std::string_view("\0\0\1\0", 4)}}, {{4, 0xFFFF, 2}});
    // Font numbers are big-endian while the helper writes little-endian: 0xFF00 is stored as 00 FF
    // and read as 255 tables. Their directory would end at 12 + 16 * 255 = 4092, far past the
    // sector.
    const Bytes badFont = with({{0, std::string_view("\0\1\0\0", 4)}}, {{4, 0xFF00, 2}, {6, 1, 2}, {8, 1, 2}, {10, 1, 2}});
    for (const Bytes* b : {&badIcon, &badFont}) {
        MemoryDisk disk(*b);
        DetectedFile found;
        EXPECT_EQ(disk.Detect(0, &found), 87);
    }
}

// Returns the int behind userData and ignores the progress figures. The int is read at every call,
// so it must outlive the scan.
int CountingProgress(void* userData, int, int, int, std::uint64_t, std::uint64_t, std::uint64_t, int) {
    auto* answer = static_cast<int*>(userData);
    return *answer;
}

TEST(Progress, CancelIsPassedOnAndOtherAnswersOnlyStopTheSearch) {
    ImageBuilder image;
    image.Add(Sample("sample.dbx"));
    image.AddZeros(300);
    // CancelCode is handed back as the result, 1 stops the search but still reports a file, and 0
    // lets it run to the end of the disk. Both stopping answers leave the size at the one sector
    // already recognised.
    for (int answer : {CancelCode, 1, 0}) {
        SCOPED_TRACE(answer);
        MemoryDisk disk(image.bytes());
        ProgressReporter progress;
        progress.Set(CountingProgress, &answer, kScaleWholeScan);
        disk.context.progress = &progress;
        DetectedFile found;
        EXPECT_EQ(disk.Detect(0, &found), answer == CancelCode ? CancelCode : 0);
        EXPECT_EQ(found.size, answer == 0 ? disk.reader.sectorCount * kSector : kSector);
    }
}

TEST(FailedReads, EndTheSearchWithTheSizeSoFar) {
    ImageBuilder image;
    image.Add(Sample("sample.dbx"));
    // Enough sectors to make sure that sector 200, the unreadable one, lies on the disk.
    image.AddZeros(400);
    auto memory = std::make_shared<MemorySource>(image.bytes());
    // The second chunk (sectors 129 to 256) cannot be read.
    auto faulty = std::make_shared<FaultySource>(memory, std::set<std::uint64_t>{200});
    DiskReader reader;
    ASSERT_EQ(OpenSourceReader(faulty, &reader), 0);
    SignatureContext context;
    context.reader = &reader;
    DetectedFile found;
    // The first sector is passed from memory, so recognising it needs no read of sector 0 through
    // the faulty source.
    ASSERT_EQ(DetectFileType(context, memory->bytes().data(), kSector, 0, 0, 1, -1, 0, &found), 0);
    // Sector 0 plus the readable chunk of sectors 1 to 128 gives 129 sectors. The failed chunk
    // adds nothing, not even its sectors before 200, and the call still succeeds.
    EXPECT_EQ(found.size, 129u * kSector);

    // A recogniser that cannot read answers no; the compound-file test then
    // answers "plain compound file".
    const Bytes xls = Sample("sample.xls");
    auto xlsFaulty = std::make_shared<FaultySource>(std::make_shared<MemorySource>(xls), std::set<std::uint64_t>{1, 2, 3});
    // Reopens the same reader on the other source; context.reader points to it, so the context now
    // reads the spreadsheet.
    ASSERT_EQ(OpenSourceReader(xlsFaulty, &reader), 0);
    EXPECT_EQ(signature::RecogniseSector(context, ByteView(xls.data(), kSector)).code, FileType::Ole);
}

TEST(MatchesSignature, ChecksTheRowOfTheExtension) {
    ImageBuilder image;
    const std::uint64_t jpg = image.Add(Sample("sample.jpg"));
    const std::uint64_t png = image.Add(Sample("sample.png"));
    const std::uint64_t xls = image.Add(Sample("sample.xls"));
    const std::uint64_t docx = image.Add(Sample("sample.docx"));
    MemoryDisk disk(image.bytes());
    struct Case {
        std::uint64_t sector;
        const char* extension;
        bool matches;
    };
    // An extension without a row ("xyz") or an empty one cannot be contradicted, so the answer is
    // true. "jpe" shares the JPEG test and letter case does not count. A docx passes as zip, but
    // an xls does not pass as the general "ole".
    const Case cases[] = {
        {jpg, "jpe", true},    {png, "jpe", false},  {jpg, "JPG", true},    {png, "xyz", true},
        {png, "", true},       {xls, "xls", true},   {xls, "doc", false},   {xls, "ole", false},
        {docx, "docx", true},  {docx, "mso07", false}, {docx, "zip", true}, {jpg, "png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(MatchesSignature(disk.context, disk.Sector(c.sector), kSector, c.extension, disk.reader, kSector,
                                   c.sector),
                  c.matches);
    }
}

}  // namespace
}  // namespace sl::test
