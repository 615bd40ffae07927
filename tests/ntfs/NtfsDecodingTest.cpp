// Boot sector, run lists, record-to-sector mapping, fix-ups, attribute walks
// and attribute lists, on synthetic bytes and on volumes made by mkntfs.

#include <gtest/gtest.h>

#include <memory>

#include "core/DiskReader.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtfsVolume.h"
#include "ntfs/NtfsTestImage.h"
#include "platform/Errors.h"

namespace sl {
namespace {

using test::Bytes;

// Builds just enough of a non-resident attribute for the run decoder: its length at 0x04, the
// offset of the run list at 0x20, and the runs themselves at 0x40. Other bytes stay 0.
Bytes Attribute(const Bytes& runBytes, std::uint32_t length = 0) {
    // A requested length beyond the runs pads the buffer with zeros, so the length field never
    // claims more bytes than exist.
    Bytes a(std::max<std::size_t>(0x40 + runBytes.size(), length), 0);
    std::copy(runBytes.begin(), runBytes.end(), a.begin() + 0x40);
    test::PutLe(a, 0x04, length != 0 ? length : a.size(), 4);
    test::PutLe(a, 0x20, 0x40, 2);
    return a;
}

// One row of the decoder table. The expected pairs are run length and offset, and sparse runs
// parallel to them, one flag per expected run.
struct RunCase {
    const char* what;
    Bytes runBytes;
    std::uint32_t length;  // 0: as long as the runs
    std::int32_t bytesPerSector;
    // The offset is the signed number stored in the run, relative to the run before it, and not a
    // sum. In the second row the runs start with 0x20 and the next stays -256.
    std::vector<std::pair<std::uint64_t, std::int64_t>> expected;
    std::vector<bool> sparse;
};

TEST(DecodeRuns, Table) {
    // The low nibble of a run's header gives the size of its length, the high nibble that of its
    // offset, both little-endian. So 21 10 34 12 is 0x10 = 16 clusters at 0x1234. In the 32-bit
    // row the five length bytes make 0x100000001, of which 1 is kept. In the last row the header
    // 0x44 needs eight bytes but only two follow, so nothing is added.
    const std::vector<RunCase> cases = {
        {"one run", {0x21, 0x10, 0x34, 0x12, 0x00}, 0, 512, {{16, 0x1234}}, {false}},
        {"negative offset 00 FF", {0x11, 0x04, 0x20, 0x21, 0x01, 0x00, 0xFF, 0x00}, 0, 512, {{4, 0x20}, {1, -256}}, {false, false}},
        {"three-byte negative", {0x31, 0x02, 0xFE, 0xFF, 0xFF, 0x00}, 0, 512, {{2, -2}}, {false}},
        {"zero header ends at once", {0x00, 0x21, 0x10, 0x34, 0x12}, 0, 512, {}, {}},
        {"no offset field is a hole", {0x01, 0x08, 0x11, 0x02, 0x05, 0x00}, 0, 512, {{8, 0}, {2, 5}}, {true, false}},
        {"length kept to 32 bits", {0x05, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, 0, 512, {{1, 0}}, {true}},
        {"size nibble above 7 stops", {0x11, 0x01, 0x05, 0x81, 0x01, 0x00}, 0, 512, {{1, 5}}, {false}},
        {"attribute of a sector's length gives nothing", {0x21, 0x10, 0x34, 0x12, 0x00}, 512, 512, {}, {}},
        {"same attribute fits a 4096-byte sector", {0x21, 0x10, 0x34, 0x12, 0x00}, 512, 4096, {{16, 0x1234}}, {false}},
        {"run passing the attribute stops", {0x44, 0x01, 0x00}, 0x43, 4096, {}, {}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunList runs;
        // The temporary attribute lives until the end of this statement, which is long enough
        // because the runs are stored as numbers in the list.
        DecodeRuns(ByteView(Attribute(c.runBytes, c.length)), c.bytesPerSector, &runs);
        // This has to stop the test on a mismatch, since the loop below indexes the expected
        // values by the number of decoded runs.
        ASSERT_EQ(runs.size(), c.expected.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].length, c.expected[i].first);
            EXPECT_EQ(runs[i].offset, c.expected[i].second);
            EXPECT_EQ(runs[i].sparse, c.sparse[i]);
        }
    }
}

// The buffer is 600 bytes long, so a list at offset 512 still lies inside it. What limits the
// second call is the sector size passed in, not the end of the memory.
TEST(DecodeRuns, RunListOffsetAtTheSectorBoundStopsDecoding) {
    Bytes a = Attribute({0x21, 0x10, 0x34, 0x12, 0x00}, 600);
    test::PutLe(a, 0x20, 512, 2);
    RunList runs;
    DecodeRuns(ByteView(a), 4096, &runs);
    EXPECT_TRUE(runs.empty());  // zeros at 512: the header there is 0
    DecodeRuns(ByteView(a), 512, &runs);
    EXPECT_TRUE(runs.empty());
}

// Gives a volume that starts at sector 2048. A cluster has 8 sectors and a record 2, so one
// cluster holds 4 records.
NtfsVolume VolumeWithRuns(RunList runs) {
    NtfsVolume v;
    v.partitionStart = 2048;
    v.sectorsPerCluster = 8;
    v.bytesPerSector = 512;
    v.sectorsPerRecord = 2;
    v.recordSize = 1024;
    v.mftRuns = std::move(runs);
    return v;
}

TEST(RecordToSector, RunBoundariesAndBeyond) {
    // 4 clusters at cluster 10 (records 0-15), then 2 clusters at 110 (16-23).
    const NtfsVolume v = VolumeWithRuns({{4, 10, false}, {2, 100, false}});
    // Record 15 is the last in the first run: cluster 10 is sector 80, plus 15 * 2 = 30. Record 16
    // opens the second run at cluster 10 + 100 = 110, which is sector 880. The six clusters end
    // with record 23, so record 24 and the huge number give the partition start, which stands for
    // no position.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 2048 + 80},       {1, 2048 + 82},        {15, 2048 + 80 + 30}, {16, 2048 + 880},
        {23, 2048 + 880 + 14}, {24, 2048},           {1ULL << 62, 2048},
    };
    for (const auto& [record, sector] : cases) EXPECT_EQ(RecordToSector(v, record), sector) << "record " << record;
}

TEST(RecordToSector, NegativeAndOverflowingPositionsMapNowhere) {
    // Calculated plainly, this would be 2048 - 80 + 2 = 1970, a sector in front of the partition.
    EXPECT_EQ(RecordToSector(VolumeWithRuns({{4, -10, false}}), 1), 2048u);
    // The first run holds records 0 to 15, so record 17 needs the sum of both offsets, which does
    // not fit in 64 signed bits.
    EXPECT_EQ(RecordToSector(VolumeWithRuns({{4, INT64_MAX, false}, {4, INT64_MAX, false}}), 17), 2048u);
    // A hole has no place on disk. Record 1 is used because treating the run as real would give
    // 2050, which differs from the expected 2048.
    EXPECT_EQ(RecordToSector(VolumeWithRuns({{4, 0, true}}), 1), 2048u);
}

// Fills in just the three fields that the tests vary: bytes per sector at 0x0B, sectors per
// cluster at 0x0D and the first MFT cluster at 0x30.
Bytes Boot(std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster, std::uint64_t mftCluster) {
    Bytes b(512, 0);
    test::PutLe(b, 0x0B, bytesPerSector, 2);
    b[0x0D] = sectorsPerCluster;
    test::PutLe(b, 0x30, mftCluster, 8);
    return b;
}

TEST(DecodeNtfsBootSector, Geometry) {
    struct Case {
        std::uint16_t bytesPerSector;
        std::uint8_t sectorsPerCluster;
        bool ok;
        std::int32_t sectorSize, cluster, perRecord, recordSize;
    };
    // A sector size of 0 is read as 512, while 300 is refused. The cluster byte 0xF4 is -12 when
    // signed and means 2^12 = 4096 sectors, whereas 0x80 is refused. Records are 1024 bytes unless
    // a sector is larger, in which case a record is one sector. Refused rows carry zeros that are
    // not compared.
    const std::vector<Case> cases = {
        {0, 8, true, 512, 8, 2, 1024},      {512, 8, true, 512, 8, 2, 1024}, {4096, 1, true, 4096, 1, 1, 4096},
        {2048, 2, true, 2048, 2, 1, 2048},  {512, 0xF4, true, 512, 4096, 2, 1024},
        {512, 0, false, 0, 0, 0, 0},        {512, 0x80, false, 0, 0, 0, 0},  {300, 8, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytesPerSector << "/" << int(c.sectorsPerCluster));
        NtfsVolume v;
        ASSERT_EQ(DecodeNtfsBootSector(ByteView(Boot(c.bytesPerSector, c.sectorsPerCluster, 4)), 100, 5000, &v), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(v.bytesPerSector, c.sectorSize);
        EXPECT_EQ(v.sectorsPerCluster, c.cluster);
        EXPECT_EQ(v.sectorsPerRecord, c.perRecord);
        EXPECT_EQ(v.recordSize, c.recordSize);
        // The partition starts at 100 and the MFT at cluster 4, so 8 sectors per cluster give 132
        // and 4096 give 16484.
        EXPECT_EQ(v.mftStart, 100u + 4u * static_cast<std::uint64_t>(c.cluster));
    }
    NtfsVolume v;
    // Half of the 64-bit range times 64 sectors overflows. Accepting it would wrap the MFT start
    // round to an unrelated sector.
    EXPECT_FALSE(DecodeNtfsBootSector(ByteView(Boot(512, 64, UINT64_MAX / 2)), 0, 1, &v));
}

TEST(ApplyFixup, RestoresEveryBlockTheRecordNames) {
    for (std::size_t size : {std::size_t{1024}, std::size_t{4096}}) {
        Bytes r = test::MakeRecord(70, 0, {test::ResidentAttr(0x80, Bytes(size - 0x100, 0x5A))}, size);
        // The copy is taken before the repair, so that the same damaged record can be repaired
        // again with a false count.
        Bytes damaged = r;
        ApplyFixup(r, size);
        for (std::size_t end = 510; end < size; end += 512) {
            // The payload is about 256 bytes shorter than the record, so it covers the end of each
            // block except the last one, where the restored bytes are 0.
            EXPECT_EQ(r[end], end + 2 < size - 8 ? 0x5A : 0x00) << size << " at " << end;
            EXPECT_NE(r[end], 0x0A);
        }
        // An update sequence count beyond the record stays inside it.
        test::PutLe(damaged, 0x06, 0xFFFF, 2);
        ApplyFixup(damaged, size);
        // The oversized count must not make the repair give up either: the last block is still
        // restored to the same value as with the right count.
        EXPECT_EQ(damaged[size - 2], r[size - 2]);
        // The buffer may be shorter than the record size it claims.
        Bytes shortRecord(0x40, 0);
        // A count of 9 asks for repairs from offset 510 on, but this buffer has only 64 bytes. The
        // call has to go by the real length and touch nothing beyond it.
        test::PutLe(shortRecord, 0x06, 9, 2);
        ApplyFixup(shortRecord, size);
    }
}

TEST(WalkAttributes, StopsAtMalformedAttributes) {
    Bytes r = test::MakeRecord(70, 0, {test::ResidentAttr(0x10, Bytes(8)), test::ResidentAttr(0x30, Bytes(8)),
                                       test::ResidentAttr(0x80, Bytes(8))});
    ApplyFixup(r, 1024);
    // Returns the attribute types in the order visited. Each visit also checks that the view
    // passed in ends within the record, whatever length the attribute claims.
    auto types = [](const Bytes& record, std::size_t limit) {
        std::vector<std::uint32_t> seen;
        WalkAttributes(ByteView(record), limit, [&](std::uint32_t type, ByteView attribute) {
            EXPECT_LE(attribute.data() + attribute.size(), record.data() + record.size());
            seen.push_back(type);
            return true;
        });
        return seen;
    };
    EXPECT_EQ(types(r, 1024), (std::vector<std::uint32_t>{0x10, 0x30, 0x80}));
    // Offset 0x14 holds the start of the first attribute. Reading a single byte is enough as long
    // as that start is below 256.
    const std::size_t first = r[0x14];
    Bytes zeroLength = r;
    // An attribute with 8 bytes of value takes 0x18 + 8 = 0x20 bytes, so this clears the length of
    // the second one. The walk reports the first and then stops, instead of staying in place.
    test::PutLe(zeroLength, first + 0x20 + 4, 0, 4);
    EXPECT_EQ(types(zeroLength, 1024), (std::vector<std::uint32_t>{0x10}));
    Bytes pastEnd = r;
    // Here the first attribute itself claims too much. It is still visited, with its view kept
    // inside the record, but there is no usable position for a next one.
    test::PutLe(pastEnd, first + 4, 0xFFFFFF00u, 4);
    EXPECT_EQ(types(pastEnd, 1024), (std::vector<std::uint32_t>{0x10}));
    Bytes strayType = r;
    // Not a type that the walk accepts, so it ends before the first visit.
    test::PutLe(strayType, first, 0xFDFDFDFD, 4);
    EXPECT_TRUE(types(strayType, 1024).empty());
    Bytes farFirst = r;
    // From 1020 only four bytes remain in the record, too few for a type and a length.
    test::PutLe(farFirst, 0x14, 1020, 2);
    EXPECT_TRUE(types(farFirst, 1024).empty());
    // The limit applies to where an attribute starts, not where it ends: one byte past the first
    // start still admits that attribute, but not the next one.
    EXPECT_EQ(types(r, first + 1), (std::vector<std::uint32_t>{0x10}));
}

// Holds a synthetic volume with a reader and the decoded geometry. A test first puts its records
// into image and then calls Open, so that the reader is given the finished bytes.
class MemoryVolume : public testing::Test {
protected:
    void Open() {
        ASSERT_EQ(OpenSourceReader(std::make_shared<MemorySource>(image.bytes()), &reader), kErrorSuccess);
        // The geometry has to come first, because it supplies the MFT start from which the runs
        // are read next. Those runs then let attribute lists find other records by number.
        ASSERT_TRUE(DecodeNtfsBootSector(ByteView(image.bytes().data(), 512), 0, reader.sectorCount, &volume));
        ASSERT_EQ(ReadAttributeRuns(reader, volume, volume.mftStart, 0x80, &volume.mftRuns), 0);
    }
    test::TestVolume image;
    DiskReader reader;
    NtfsVolume volume;
};

TEST_F(MemoryVolume, AttributeListsInRecordAndInClusters) {
    // Record 21 holds the $DATA of record 20 (resident list) and 24 the
    // second extent of record 23 (list kept in cluster 300).
    image.Put(21, test::MakeRecord(21, 1, {test::NonResidentAttr(0x80, {0x21, 3, 200, 0, 0}, 1536)}));
    // The two offset bytes 90 01 make 0x190, or 400: five clusters there, and 2560 bytes are
    // exactly five 512-byte clusters.
    image.Put(24, test::MakeRecord(24, 1, {test::NonResidentAttr(0x80, {0x21, 5, 0x90, 0x01, 0}, 2560)}));
    image.Put(20, test::MakeRecord(20, 1, {test::ResidentAttr(0x20, test::ListEntries({{0x10, 20}, {0x80, 21}}))}));
    // The entry for type 0x30 must be passed over when $DATA is wanted. The other two name records
    // 21 and 24, so the runs have to be gathered from both in this order.
    image.PutAt(300 * 512, test::ListEntries({{0x30, 23}, {0x80, 21}, {0x80, 24}}));
    // The list itself is non-resident: 2C 01 is 0x12C = 300, the cluster filled above, and 96
    // bytes hold its three entries of 32 bytes.
    image.Put(23, test::MakeRecord(23, 1, {test::NonResidentAttr(0x20, {0x21, 1, 0x2C, 0x01, 0}, 96)}));
    // A list that names its own record, which has no $DATA: bounded.
    image.Put(22, test::MakeRecord(22, 1, {test::ResidentAttr(0x20, test::ListEntries({{0x80, 22}}))}));
    // Has neither a $DATA attribute nor an attribute list, unlike record 22, whose list promises
    // data that is not there.
    image.Put(25, test::MakeRecord(25, 1, {test::ResidentAttr(0x10, Bytes(8))}));
    Open();

    RunList runs;
    EXPECT_EQ(ReadAttributeRuns(reader, volume, test::TestVolume::RecordSector(20), 0x80, &runs), 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].length, 3u);
    EXPECT_EQ(runs[0].offset, 200);

    // Emptied so that the size check below counts only the runs of record 23.
    runs.clear();
    EXPECT_EQ(ReadAttributeRuns(reader, volume, test::TestVolume::RecordSector(23), 0x80, &runs), 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].length, 5u);
    // The offset is the one written in record 24. It is not adjusted for the run at 200 that
    // precedes it in the combined list.
    EXPECT_EQ(runs[1].offset, 0x190);

    runs.clear();
    // A list that leads nowhere is a success without runs, while record 25, with no list at all,
    // gives kNtfsNotFound. Callers must therefore check for an empty list as well as the result.
    EXPECT_EQ(ReadAttributeRuns(reader, volume, test::TestVolume::RecordSector(22), 0x80, &runs), 0);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(ReadAttributeRuns(reader, volume, test::TestVolume::RecordSector(25), 0x80, &runs), kNtfsNotFound);
    // No record was put at 26, so the sector is readable but does not begin with a record
    // signature.
    EXPECT_EQ(ReadAttributeRuns(reader, volume, test::TestVolume::RecordSector(26), 0x80, &runs), kNtfsNoSignature);
    // The sector count is the first sector past the end, the smallest position that has to be
    // refused.
    EXPECT_EQ(ReadAttributeRuns(reader, volume, reader.sectorCount, 0x80, &runs), kErrorInvalidParameter);
}

TEST_F(MemoryVolume, ResidentData) {
    image.Put(30, test::MakeRecord(30, 0, {test::ResidentAttr(0x80, {'a', 'b', 'c', 'd', 'e'})}));
    image.Put(31, test::MakeRecord(31, 0, {test::ResidentAttr(0x80, {})}));
    image.Put(32, test::MakeRecord(32, 0, {test::NonResidentAttr(0x80, {0x11, 1, 50, 0}, 10)}));
    Bytes tooLong = test::MakeRecord(33, 0, {test::ResidentAttr(0x80, Bytes(16))});
    // Offset 0x10 in a resident attribute is the length of its value. Trusting 5000 would read far
    // beyond the 1024-byte record.
    test::PutLe(tooLong, 0x38 + 0x10, 5000, 4);  // value length past the attribute: clipped
    image.Put(33, tooLong);
    Open();
    std::vector<unsigned char> data;
    EXPECT_EQ(ReadResidentData(reader, volume, test::TestVolume::RecordSector(30), &data), 0);
    EXPECT_EQ(data, (Bytes{'a', 'b', 'c', 'd', 'e'}));  // the value, not its padding
    EXPECT_EQ(ReadResidentData(reader, volume, test::TestVolume::RecordSector(31), &data), 0);
    // data held five bytes from the call before, so an empty result shows that the vector is
    // replaced and not appended to.
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(ReadResidentData(reader, volume, test::TestVolume::RecordSector(32), &data), kNtfsNotResident);
    EXPECT_EQ(ReadResidentData(reader, volume, test::TestVolume::RecordSector(33), &data), 0);
    EXPECT_EQ(data.size(), 16u);
    // Record 40 was never written, yet the answer is the same as for non-resident data. This code
    // alone does not tell a caller that a valid record exists.
    EXPECT_EQ(ReadResidentData(reader, volume, test::TestVolume::RecordSector(40), &data), kNtfsNotResident);
}

// mkntfs -s 4096 makes 4096-byte records whose eight 512-byte blocks each
// carry the update sequence number.
TEST(RealVolume, FourKilobyteRecordsAreWhollyRepaired) {
    DiskReader reader;
    ASSERT_EQ(OpenImageReader(test::FixturePath("ntfs-4k.img"), &reader), kErrorSuccess);
    Bytes boot(512);
    std::int32_t got = 0;
    ASSERT_EQ(ReadSectors(reader, 0, 1, 512, boot.data(), &got), 0);
    NtfsVolume volume;
    // The reader counts 512-byte sectors but the volume has 4096-byte ones, so the count is
    // divided by 8.
    ASSERT_TRUE(DecodeNtfsBootSector(ByteView(boot), 0, reader.sectorCount / 8, &volume));
    EXPECT_EQ(volume.recordSize, 4096);

    Bytes raw(kMftWindowBytes);
    // Reads the record directly from disk, without the repair, to keep the stored block ends for
    // the comparison below.
    ASSERT_EQ(ReadSectors(reader, volume.mftStart, 2, 4096, raw.data(), &got), 0);
    const ByteView view(raw);
    // Nine values are one sequence number plus one saved value for each of the eight 512-byte
    // blocks.
    ASSERT_EQ(view.U16(0x06), 9);
    for (std::size_t end = 510; end < 4096; end += 512) EXPECT_EQ(view.U16(end), view.U16(0x30));

    Bytes window(kMftWindowBytes);
    ASSERT_EQ(ReadMftRecord(reader, volume, volume.mftStart, window), 0);
    // The saved values start at 0x32, right behind the sequence number. For the last block, i = 7,
    // the bytes at 4094 must equal those saved at 0x40. A repair that assumed 1024-byte records
    // would leave the later blocks wrong.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(ByteView(window).U16(512 * i + 510), view.U16(0x32 + 2 * i));
    // Needed before the loop below, because RecordToSector finds a record through these runs.
    ASSERT_EQ(ReadAttributeRuns(reader, volume, volume.mftStart, 0x80, &volume.mftRuns), 0);
    ASSERT_FALSE(volume.mftRuns.empty());

    // Every record in use decodes to an end marker inside its bytes in use.
    for (std::uint32_t n = 0; n < 16; ++n) {
        ASSERT_EQ(ReadMftRecord(reader, volume, RecordToSector(volume, n), window), 0) << n;
        const ByteView record(window);
        bool ended = false;
        std::size_t offset = record.U16(0x14);
        // Walks the attributes by hand, since WalkAttributes stops silently and would not show
        // whether it reached the end marker. The 8 bytes are a type and a length, and the field at
        // 0x18 is the number of bytes in use.
        while (offset + 8 <= record.U32(0x18)) {
            if (record.U32(offset) == 0xFFFFFFFF) {
                ended = true;
                break;
            }
            // A length of 0 would keep the loop in place. Leaving with ended still false makes the
            // record fail the check instead.
            if (record.U32(offset + 4) == 0) break;
            offset += record.U32(offset + 4);
        }
        EXPECT_TRUE(ended) << "record " << n;
    }
}

TEST(RealVolume, FileNamesOfADeletedRecord) {
    DiskReader reader;
    ASSERT_EQ(OpenImageReader(test::FixturePath("ntfs-main.img"), &reader), kErrorSuccess);
    Bytes boot(512);
    std::int32_t got = 0;
    ASSERT_EQ(ReadSectors(reader, 0, 1, 512, boot.data(), &got), 0);
    NtfsVolume volume;
    ASSERT_TRUE(DecodeNtfsBootSector(ByteView(boot), 0, reader.sectorCount, &volume));
    // The MFT's own runs must be loaded before record 81 can be located by its number.
    ASSERT_EQ(ReadAttributeRuns(reader, volume, volume.mftStart, 0x80, &volume.mftRuns), 0);
    Bytes window(kMftWindowBytes);
    // Record 81 is LongFileName.txt with its DOS name LONGFI~1.TXT.
    ASSERT_EQ(ReadMftRecord(reader, volume, RecordToSector(volume, 81), window), 0);
    std::vector<std::pair<std::string, int>> names;
    WalkAttributes(ByteView(window), ByteView(window).U32(0x18), [&](std::uint32_t type, ByteView attribute) {
        FileNameInfo info;
        if (type == 0x30 && DecodeFileName(attribute, &info)) {
            names.emplace_back(info.name, info.nameSpace);
            // Record 5 is the root folder, and both names must point to it.
            EXPECT_EQ(info.parent, 5u);
            // The size comes from the file name attribute itself, so it can be known without
            // reading $DATA.
            EXPECT_EQ(info.realSize, 4500u);
        }
        return true;
    });
    // Name space 1 is Win32 and 2 is DOS. The order is that of the record, with the long name
    // first.
    EXPECT_EQ(names, (std::vector<std::pair<std::string, int>>{{"LongFileName.txt", 1}, {"LONGFI~1.TXT", 2}}));
}

}  // namespace
}  // namespace sl
