/*
 * Pins down the exact bytes of scan log records and of the two side files, _Relation and _DirInfo,
 * and checks that a log survives being closed, damaged and opened again. Most tests open a
 * ScanLogStore in a temporary folder, add records and folder children, flush or close it, then
 * compare the raw files or a second store's lists with literal values. Records wait in memory
 * until a full buffer or a flush writes them, so the order of adding, flushing and reading
 * matters. Record numbers start at 1, and a folder key combines a level with a folder id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "scanlog/ScanLogTestSupport.h"
#include "scanlog/ScanLogStore.h"

namespace sl {
namespace {

using test::LogFolder;
using test::MakeRecord;
using test::ReadBytes;
using test::WriteBytes;
using namespace std::string_literals;

std::string ReadText(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Copies the text by its length rather than up to a terminator, so the damaged relation case with
// a zero byte in its middle reaches the disk whole.
void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// The fields are packed without alignment: the 2-byte label at 0 puts the 4-byte fields at 2, 6,
// 10 and so on, and the 8-byte ones start at 30. The 8-byte values all differ, so two swapped
// fields would show.
TEST(ScanLogRecordTest, FieldsLieAtTheirOffsets) {
    ScanLogRecord record;
    record.rootLabel = 0x1001;
    record.engineKind = kEngineProfessionalFat;
    record.isFolder = 1;
    record.folderDeleted = 1;
    record.headerValid = 0;
    record.recordNumber = 0x01020304;
    record.entryId = 0x0A0B0C0D;
    record.clusterBytes = -1;
    record.creationTime = 0x1111111111111111ULL;
    record.accessTime = 0x2222222222222222ULL;
    record.writeTime = 0x3333333333333333ULL;
    record.size = 0x4444444444444444ULL;
    record.dataStartSector = 0x5555555555555555ULL;
    record.locationSector = 0x6666666666666666ULL;
    record.partitionStartSector = 0x7777777777777777ULL;
    record.SetName("Résumé.doc");

    // The 0xEE filling exposes a byte the encoder leaves untouched, such as an unwritten tail of
    // the name field.
    std::vector<unsigned char> bytes(kScanLogRecordBytes, 0xEE);
    EncodeRecord(record, bytes.data());
    const ByteView view(bytes.data(), bytes.size());
    EXPECT_EQ(view.U16(0), 0x1001);
    EXPECT_EQ(view.U32(2), 3u);
    EXPECT_EQ(view.U32(6), 1u);
    EXPECT_EQ(view.U32(10), 1u);
    EXPECT_EQ(view.U32(14), 0u);
    EXPECT_EQ(view.U32(18), 0x01020304u);
    EXPECT_EQ(view.U32(22), 0x0A0B0C0Du);
    EXPECT_EQ(view.U32(26), 0xFFFFFFFFu);
    EXPECT_EQ(view.U64(30), 0x1111111111111111ULL);
    EXPECT_EQ(view.U64(38), 0x2222222222222222ULL);
    EXPECT_EQ(view.U64(46), 0x3333333333333333ULL);
    EXPECT_EQ(view.U64(54), 0x4444444444444444ULL);
    EXPECT_EQ(view.U64(62), 0x5555555555555555ULL);
    EXPECT_EQ(view.U64(70), 0x6666666666666666ULL);
    EXPECT_EQ(view.U64(78), 0x7777777777777777ULL);
    // The length 13 counts twelve UTF-8 bytes, with two for each accented letter, and the
    // terminator, which a string made from the literal alone would drop.
    EXPECT_TRUE(view.Matches(86, std::string("R\xC3\xA9sum\xC3\xA9.doc\0", 13)));
    EXPECT_EQ(bytes[345], 0);  // the name field is zero-filled to its end

    const ScanLogRecord back = DecodeRecord(bytes.data());
    // This buffer starts as zeros and the first one as 0xEE, so their equality also proves that
    // encoding sets all the bytes of a record.
    std::vector<unsigned char> again(kScanLogRecordBytes);
    EncodeRecord(back, again.data());
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(back.Name(), record.Name());
    EXPECT_EQ(back.clusterBytes, -1);
}

// The name field runs from byte 86 to byte 345, which is 260 bytes. Filled with letters it has no
// terminator, so decoding has to give up the last byte and yields 259 characters.
TEST(ScanLogRecordTest, UnterminatedNameIsCutInsideItsField) {
    std::vector<unsigned char> bytes(kScanLogRecordBytes, 'a');
    const ScanLogRecord record = DecodeRecord(bytes.data());
    EXPECT_EQ(record.Name().size(), kNameBytes - 1);
}

// The time parts are joined without separators, and month, day and hour are not padded. Year 2019,
// month 3, day 5, hour 14 and minute 7 give 2019, 3, 5, 14 and " 7", hence "20193514 7"; midnight
// ends in "0 0".
TEST(ScanLogStoreTest, LogNamesPadTheMinuteWithASpace) {
    const struct {
        const char* prefix;
        std::int64_t number;
        CalendarTime time;
        const char* expected;
    } cases[] = {
        {"Fast", 2048, {2019, 3, 5, 14, 7, 0, 0}, "Fast_2048_20193514 7"},
        {"Pro_Ntfs", 0, {2024, 12, 31, 9, 45, 0, 0}, "Pro_Ntfs_0_20241231945"},
        {"File_Type", 63, {2020, 1, 1, 0, 0, 0, 0}, "File_Type_63_2020110 0"},
        {"Pro_Fat", -1, {2021, 10, 10, 23, 59, 0, 0}, "Pro_Fat_-1_202110102359"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLogName(c.prefix, c.number, c.time), c.expected);
}

TEST(ScanLogStoreTest, RelationTextIsWrittenByteForByte) {
    LogFolder log;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
    for (int i = 0; i < 5; ++i) {
        ScanLogRecord record = MakeRecord("f" + std::to_string(i), false, 10);
        store.AddRecord(record);
    }
    // Root of a FAT32 volume (id 2) holds records 1 and 5; folder 7 one
    // level down holds record 3; folder 8 has an empty list.
    store.AddChild(MakeFolderKey(0, 2), 1, 10, nullptr);
    store.AddChild(MakeFolderKey(1, 7), 3, 10, nullptr);
    store.AddChild(MakeFolderKey(0, 2), 5, 10, nullptr);
    ASSERT_EQ(store.Flush(), 0);
    // Entries are written in key order, and a list keeps the order of adding. Key (1, 7) is 1 *
    // 4294967296 + 7 = 4294967303, so it sorts after key 2 although it was added before record 5.
    EXPECT_EQ(ReadText(log.LogPath() + "_Relation"), " | 2 - [1,5] | 4294967303 - [3]");

    // A key whose list is empty keeps nothing between its brackets.
    LogFolder other;
    WriteText(other.Folder() + "log_Relation", " | 4294967304 - []");
    ScanLogStore reopened;
    ASSERT_EQ(reopened.OpenInFolder(other.Folder(), "log"), 0);
    EXPECT_EQ(reopened.FolderChildren().at(MakeFolderKey(1, 8)).size(), 0u);
    ASSERT_EQ(reopened.Flush(), 0);
    EXPECT_EQ(ReadText(other.Folder() + "log_Relation"), " | 4294967304 - []");
}

TEST(ScanLogStoreTest, The201stRecordWritesTheFirst200) {
    LogFolder log;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
    for (std::uint32_t i = 1; i <= 200; ++i) {
        ScanLogRecord record = MakeRecord("r" + std::to_string(i), false, i);
        // AddRecord returns the number it assigned and also stores it in the caller's record,
        // which is therefore passed as a named variable.
        EXPECT_EQ(store.AddRecord(record), i);
        EXPECT_EQ(record.recordNumber, i);
    }
    // The 200th record fills the buffer but does not write it; the next add does, when it finds no
    // room.
    EXPECT_EQ(ReadBytes(log.LogPath()).size(), 0u);
    ScanLogRecord last = MakeRecord("r201", false, 201);
    store.AddRecord(last);
    const auto written = ReadBytes(log.LogPath());
    // 200 records of 346 bytes make 69200, so the 201st is still in memory here and reaches the
    // file with the flush below.
    ASSERT_EQ(written.size(), 69200u);
    EXPECT_EQ(DecodeRecord(written.data() + 199 * kScanLogRecordBytes).Name(), "r200");
    ASSERT_EQ(store.Flush(), 0);
    EXPECT_EQ(ReadBytes(log.LogPath()).size(), 201 * kScanLogRecordBytes);
    ScanLogRecord read;
    ASSERT_EQ(store.ReadRecord(201, &read), 0);
    EXPECT_EQ(read.Name(), "r201");
    EXPECT_EQ(read.recordNumber, 201u);
}

TEST(ScanLogStoreTest, ReopenedLogReadsBackListsAndNamesAndAppendsAfterThem) {
    LogFolder log;
    {
        ScanLogStore store;
        ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
        const FolderKey root = MakeFolderKey(0, 5);
        // Numbers follow the order of adding: Docs is 1, a.txt is 2 and b.txt is 3. The child of
        // Docs is filed under key (1, 40), built from the folder's entry id and not from its
        // record number.
        LogFolder::Add(store, root, MakeRecord("Docs", true, 40));
        LogFolder::Add(store, MakeFolderKey(1, 40), MakeRecord("a.txt", false, 41));
        LogFolder::Add(store, root, MakeRecord("b.txt", false, 42));
        // Three records are far from filling the buffer and nothing is flushed, so Close itself
        // has to write the records and both side files.
        store.Close();
    }
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
    const std::map<FolderKey, std::vector<std::uint32_t>> expected{{MakeFolderKey(0, 5), {1, 3}},
                                                                  {MakeFolderKey(1, 40), {2}}};
    EXPECT_EQ(store.FolderChildren(), expected);
    ASSERT_EQ(store.FolderNames().size(), 1u);
    EXPECT_EQ(store.FolderNames()[0].folderId, 40u);
    EXPECT_EQ(store.FolderNames()[0].recordNumber, 1u);
    EXPECT_STREQ(store.FolderNames()[0].name.data(), "Docs");

    // A continued scan numbers on from the records already in the file.
    EXPECT_EQ(store.RecordCount(), 3u);
    const std::uint32_t added = LogFolder::Add(store, MakeFolderKey(0, 5), MakeRecord("c.txt", false, 43));
    EXPECT_EQ(added, 4u);
    ASSERT_EQ(store.Flush(), 0);
    ScanLogRecord read;
    ASSERT_EQ(store.ReadRecord(4, &read), 0);
    EXPECT_EQ(read.Name(), "c.txt");
    // The new record joins the end of the root list that was read back, and the untouched list of
    // folder 40 (4294967296 + 40) is kept by the rewrite.
    EXPECT_EQ(ReadText(log.LogPath() + "_Relation"), " | 5 - [1,3,4] | 4294967336 - [2]");
}

TEST(ScanLogStoreTest, ReopenWithEmptyRelationFileStillReadsFolderNames) {
    LogFolder log;
    {
        ScanLogStore store;
        ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
        LogFolder::Add(store, MakeFolderKey(0, 2), MakeRecord("Photos", true, 9));
        store.Close();
    }
    // Folder names live in their own file, so an empty relation text must not end the opening
    // before they are read.
    WriteText(log.LogPath() + "_Relation", "");
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
    EXPECT_TRUE(store.FolderChildren().empty());
    ASSERT_EQ(store.FolderNames().size(), 1u);
    EXPECT_STREQ(store.FolderNames()[0].name.data(), "Photos");
}

TEST(ScanLogStoreTest, DamagedFilesAreReadAsFarAsTheyAreWhole) {
    // A list without its closing bracket keeps its numbers. A bad or too large number ends its own
    // list but not the entries after it, a key too large for 64 bits drops its entry, a zero byte
    // ends the text, and a repeated key keeps its later list.
    const struct {
        std::string relation;
        std::map<FolderKey, std::vector<std::uint32_t>> expected;
    } cases[] = {
        {" | 2 - [1,5", {{2, {1, 5}}}},
        {" | 2 - [1,x,5] | 3 - [4]", {{2, {1}}, {3, {4}}}},
        {" | 99999999999999999999999 - [1] | 6 - [2]", {{6, {2}}}},
        {" | 2 - [-1,99999999999]", {{2, {0xFFFFFFFFu}}}},
        {" | 7 ", {}},
        {" | 2 - [1]\0 | 3 - [2]"s, {{2, {1}}}},
        {"\xff\x01 | | - [ ]\x80 | 4 -[", {}},
        {" | 9 - [1] | 9 - [2]", {{9, {2}}}},
    };
    for (const auto& c : cases) {
        LogFolder log;
        WriteText(log.LogPath() + "_Relation", c.relation);
        // A record file with a torn last record and an odd-length folder-name file.
        std::vector<unsigned char> records(2 * kScanLogRecordBytes + 100, 0);
        // Two whole records and 100 bytes of a third: numbers 1 and 2 can be read, 3 is a read
        // fault, and the count is 2.
        WriteBytes(log.LogPath(), records);
        // One whole entry and 7 stray bytes. The name is all letters with no terminator, so it too
        // is cut to 259 characters.
        std::vector<unsigned char> names(kDirInfoEntryBytes + 7, 'n');
        test::PutLe(names, 0, 77, 4);
        WriteBytes(log.LogPath() + "_DirInfo", names);

        ScanLogStore store;
        ASSERT_EQ(store.OpenInFolder(log.Folder(), LogFolder::kLogName), 0);
        EXPECT_EQ(store.FolderChildren(), c.expected) << c.relation;
        ASSERT_EQ(store.FolderNames().size(), 1u);
        EXPECT_EQ(store.FolderNames()[0].folderId, 77u);
        EXPECT_EQ(std::string(store.FolderNames()[0].name.data()).size(), kNameBytes - 1);
        ScanLogRecord read;
        EXPECT_EQ(store.ReadRecord(2, &read), 0);
        EXPECT_EQ(store.ReadRecord(3, &read), kErrorReadFault);
        EXPECT_EQ(store.ReadRecord(0, &read), kErrorInvalidParameter);
        EXPECT_EQ(store.RecordCount(), 2u);

        // The rewrite leaves exactly the current text, whatever was there before.
        ASSERT_EQ(store.Flush(), 0);
        // Numbers are printed as signed 32-bit values, so 0xFFFFFFFF goes back to the file as -1,
        // the form it was read from. The map's order matches the key order of the store.
        std::string text;
        for (const auto& [key, list] : c.expected) {
            text += " | " + std::to_string(key) + " - [";
            for (std::size_t i = 0; i < list.size(); ++i) {
                text += (i ? "," : "") + std::to_string(static_cast<std::int32_t>(list[i]));
            }
            text += "]";
        }
        EXPECT_EQ(ReadText(log.LogPath() + "_Relation"), text);
        EXPECT_EQ(ReadBytes(log.LogPath() + "_DirInfo").size(), kDirInfoEntryBytes);
    }
}

TEST(ScanLogStoreTest, LogNameNeverLeavesTheScanFolder) {
    LogFolder log;
    ScanLogStore store;
    // If it were accepted, "../escape" under sub/ would put its files beside sub, which is where
    // the check after the loop looks.
    for (const char* name : {"../escape", "a/b", "", ".."}) {
        EXPECT_EQ(store.OpenInFolder(log.Folder() + "sub/", name), kErrorInvalidName) << name;
    }
    EXPECT_FALSE(PathExists(log.Folder() + "escape"));
    // The same store opens normally after the refusals. The test creates neither sub nor deeper,
    // so opening has to make the whole chain of folders.
    EXPECT_EQ(store.OpenInFolder(log.Folder() + "sub/deeper/", "Fast_1_2"), 0);
    EXPECT_TRUE(PathExists(log.Folder() + "sub/deeper/Fast_1_2_DirInfo"));
}

}  // namespace
}  // namespace sl
