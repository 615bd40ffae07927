/*
 * Exercises the registry that remembers unfinished scans in a `config` file beside numbered scan
 * folders. A test usually takes a folder with BeginNewScan, records a target with SaveScan, then
 * reads the entry back through Load or one of the Find calls, which also decide whether the scan
 * may be continued. The fixture holds one session on a private temporary directory; tests that
 * need rivals open more ScanSession objects on the same directory, so the file and the folders are
 * the state they share. Several tests compare raw bytes or look at the folders on disk, so they
 * pin down the file layout and the deletion rules too.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanLogStore.h"
#include "scanlog/ScanSession.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// Answers the free-space query with a number the test can change and fails the other two queries,
// so free space is the one volume property a test can vary through it.
class FixedFreeSpace final : public IVolumeQueries {
public:
    int FreeBytes(std::uint16_t, std::uint64_t* bytes) override {
        *bytes = free;
        return 0;
    }
    int FileSystemName(std::uint16_t, std::string*) override { return kErrorPathNotFound; }
    int DevicePath(std::uint16_t, std::string*) override { return kErrorPathNotFound; }
    std::uint64_t free = 1'000'000;
};

// `home_` is declared before `session_` because the session's initializer calls Dir(), which reads
// `home_`. Members are destroyed in reverse, so the session also ends before its directory does.
class RegistryTest : public ::testing::Test {
protected:
    SavedScanRegistry& Registry() { return session_->Registry(); }
    // A session of the same folder whose volume queries are these.
    void UseVolumes(std::shared_ptr<IVolumeQueries> volumes) {
        // This replaces the whole session, so call it before taking a folder or saving: whatever
        // the old session held in memory goes with it.
        session_ = std::make_unique<ScanSession>(Dir(), std::move(volumes));
    }
    std::string Dir() const { return home_.path() + "/ScanLog"; }
    void PutFile(const std::string& path) {
        // Creates everything up to the last slash, so the path must contain one. A failing ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_EQ(MakeDirectories(path.substr(0, path.rfind('/'))), 0);
        WriteBytes(path, {1, 2, 3});
    }

    test::TempDir home_;
    std::unique_ptr<ScanSession> session_ = std::make_unique<ScanSession>(Dir());
    const std::array<std::uint64_t, 5> progress_{10, 20, 30, 40, 50};
};

TEST_F(RegistryTest, SavedEntryIsWrittenAtItsOffsetsAndReadBack) {
    // Two calls without a save between them still advance the counter twice, hence folder 2 below.
    Registry().BeginNewScan();
    Registry().BeginNewScan();
    const std::string folder = Registry().GetScanFolder();
    EXPECT_EQ(folder, Dir() + "/2/");
    test::TempDir images;
    // The accented letter takes two bytes in UTF-8 but one UTF-16 unit, so a length counted in
    // bytes would be wrong for the stored path. The checks below therefore measure the converted
    // string.
    const std::string image = images.File("disk\xC3\xA9.img");
    WriteBytes(image, {0});
    Registry().SaveScan(1001, 128, 0, 2048, progress_, folder, image);
    Registry().SaveScan(3, 1, 2048, 4096, progress_, folder, "");

    const auto bytes = ReadBytes(Dir() + "/config");
    // The file is an 8-byte counter followed by entries of fixed size with no gaps, so entry n
    // starts at 8 + n * kSavedScanEntryBytes.
    ASSERT_EQ(bytes.size(), 8 + 2 * kSavedScanEntryBytes);
    const ByteView view(bytes.data(), bytes.size());
    EXPECT_EQ(view.U64(0), 2u);
    const ByteView first = view.Sub(8, kSavedScanEntryBytes);
    EXPECT_EQ(first.U32(0), 128u);
    EXPECT_EQ(first.U64(16), 2048u);
    // The five progress values start at offset 24 with 8 bytes each, so the last one lies at 24 +
    // 32 = 56 and must be 50.
    EXPECT_EQ(first.U64(24 + 8 * 4), 50u);
    EXPECT_NE(first.U64(72), 0u);  // the image's last-write time
    EXPECT_EQ(Utf16LeBytesToUtf8(first.data() + 80, Utf8ToUtf16(image).size()), image);
    EXPECT_EQ(first.U16(80 + 2 * Utf8ToUtf16(image).size()), 0);
    // Using the byte length as the number of UTF-16 units works here only while the folder path is
    // plain ASCII.
    EXPECT_EQ(Utf16LeBytesToUtf8(first.data() + 600, folder.size()), folder);
    const ByteView second = view.Sub(8 + kSavedScanEntryBytes, kSavedScanEntryBytes);
    EXPECT_EQ(second.U64(8), 2048u);
    EXPECT_EQ(second.U64(64), 0u);  // no volume queries: free bytes count as 0
    EXPECT_EQ(second.U16(80), 0);

    Registry().Load();
    EXPECT_EQ(Registry().FolderCounter(), 2u);
    ASSERT_EQ(Registry().Entries().size(), 2u);
    EXPECT_EQ(Registry().Entries()[0].imagePath, image);
    EXPECT_EQ(Registry().Entries()[0].progress, progress_);
    EXPECT_EQ(Registry().Entries()[1].scanFolder, folder);

    // A second save of the same target only moves its progress on.
    const std::array<std::uint64_t, 5> later{1, 2, 3, 4, 5};
    // The first four arguments and the empty image path equal those of the second save above, so
    // the entry is replaced in place and the count stays at 2.
    Registry().SaveScan(3, 1, 2048, 4096, later, folder, "");
    Registry().Load();
    ASSERT_EQ(Registry().Entries().size(), 2u);
    EXPECT_EQ(Registry().Entries()[1].progress, later);
    SavedScanEntry found;
    EXPECT_TRUE(Registry().FindSavedDiskScan(3, 1, 2048, 4096, &found));
    EXPECT_TRUE(Registry().ResumeMatched());
    EXPECT_EQ(found.progress, later);
}

TEST_F(RegistryTest, StartUpMovesACompleteReplacementIntoPlace) {
    // The buffer holds the counter, one whole entry and 500 bytes of another. Loading must keep
    // the whole entry and drop the rest.
    std::vector<unsigned char> bytes(8 + kSavedScanEntryBytes + 500, 0);  // a torn second entry
    test::PutLe(bytes, 0, 7, 8);
    // Offset 8 skips the counter and the next 8 is the start sector within the entry. The folder
    // text at offset 600 is two UTF-16 units, "/x", ended by the zeros already there.
    test::PutLe(bytes, 8 + 8, 63, 8);
    test::PutLe(bytes, 8 + 600, '/', 2);
    test::PutLe(bytes, 8 + 602, 'x', 2);
    ASSERT_EQ(MakeDirectories(Dir()), 0);
    WriteBytes(Dir() + "/config.tmp", bytes);
    // There is no `config` yet, only the replacement file, so loading has to rename it first and
    // then read it.
    Registry().Load();
    EXPECT_TRUE(PathExists(Dir() + "/config"));
    EXPECT_FALSE(PathExists(Dir() + "/config.tmp"));
    EXPECT_EQ(Registry().FolderCounter(), 7u);
    ASSERT_EQ(Registry().Entries().size(), 1u);
    EXPECT_EQ(Registry().Entries()[0].startSector, 63u);
    EXPECT_EQ(Registry().Entries()[0].scanFolder, "/x");
    EXPECT_EQ(Registry().GetScanFolder(), Dir() + "/7/");

    // Both sizes are too short for the 8-byte counter. Loading them must also clear the counter of
    // 7 and the entry left in memory by the load above.
    for (std::size_t size : {0, 5}) {
        WriteBytes(Dir() + "/config", std::vector<unsigned char>(size, 0xAB));
        Registry().Load();
        EXPECT_EQ(Registry().FolderCounter(), 0u);
        EXPECT_TRUE(Registry().Entries().empty());
    }
}

TEST_F(RegistryTest, ChangedFreeSpaceDeletesTheSavedScan) {
    auto volumes = std::make_shared<FixedFreeSpace>();
    UseVolumes(volumes);
    Registry().BeginNewScan();
    const std::string folder = Registry().GetScanFolder();
    // Puts a file in the scan folder, so the checks below can tell a folder that was kept from one
    // that was deleted.
    PutFile(folder + "Pro_Fat_2048_x");
    Registry().SaveScan(3, 0, 2048, 1 << 20, progress_, folder, "");

    SavedScanEntry entry;
    EXPECT_TRUE(Registry().FindSavedDiskScan(3, 0, 2048, 1 << 20, &entry));
    EXPECT_EQ(entry.freeBytes, 1'000'000u);
    EXPECT_EQ(Registry().GetScanFolder(), folder);
    // A target that matches no entry deletes nothing, but it does reset the match flag set by the
    // successful lookup before it.
    EXPECT_FALSE(Registry().FindSavedDiskScan(3, 0, 2048, 1 << 19, &entry));  // other partition
    EXPECT_FALSE(Registry().ResumeMatched());
    EXPECT_TRUE(IsDirectory(folder));

    // The session shares this object, so the next query sees the new number. A difference of a
    // single byte is enough to discard both the entry and its folder.
    volumes->free += 1;
    EXPECT_FALSE(Registry().FindSavedDiskScan(3, 0, 2048, 1 << 20, &entry));
    EXPECT_FALSE(Registry().ResumeMatched());
    EXPECT_TRUE(Registry().Entries().empty());
    EXPECT_FALSE(PathExists(folder));
}

TEST_F(RegistryTest, ImagePathMustMatchExactlyAndImageUnchanged) {
    test::TempDir images;
    const std::string image = images.File("Card.img");
    WriteBytes(image, {0});
    Registry().BeginNewScan();
    const std::string folder = Registry().GetScanFolder();
    PutFile(folder + "File_Type_0_x");
    Registry().SaveScan(1001, 128, 0, 1, progress_, folder, image);

    // A name that differs only in case is another image: no match, and the entry stays. Passing
    // null for the entry is allowed when only the answer matters.
    EXPECT_FALSE(Registry().FindSavedImageScan(images.File("card.img"), nullptr));
    EXPECT_EQ(Registry().Entries().size(), 1u);
    EXPECT_TRUE(Registry().FindSavedImageScan(image, nullptr));
    EXPECT_EQ(Registry().GetScanFolder(), folder);

    // Sets the modification time to 1000 seconds after the epoch, which no longer equals the time
    // saved with the entry. The path still matches, so the saved scan counts as outdated and is
    // removed.
    struct utimbuf times {1000, 1000};
    ASSERT_EQ(utime(image.c_str(), &times), 0);
    EXPECT_FALSE(Registry().FindSavedImageScan(image, nullptr));
    EXPECT_TRUE(Registry().Entries().empty());
    EXPECT_FALSE(PathExists(folder));
}

TEST_F(RegistryTest, SessionsOnOneDirectoryNeverScanIntoOneFolder) {
    // Opened before either session takes a folder, so both start from the same counter. The second
    // gets folder 2 because folder 1 is held, not because it read a newer counter.
    ScanSession other(Dir());
    Registry().BeginNewScan();
    other.Registry().BeginNewScan();
    EXPECT_EQ(Registry().GetScanFolder(), Dir() + "/1/");
    EXPECT_EQ(other.ScanFolder(), Dir() + "/2/");
    PutFile(Dir() + "/1/Fast_2048_live");
    // A third session loaded before either saved its counter skips both
    // held folders and keeps what the first one is writing.
    ScanSession third(Dir());
    third.Registry().BeginNewScan();
    EXPECT_EQ(third.ScanFolder(), Dir() + "/3/");
    EXPECT_TRUE(PathExists(Dir() + "/1/Fast_2048_live"));
    // Once the first session moves on, its old folder is a leftover again.
    Registry().BeginNewScan();
    // No session has saved its counter, so this one starts from zero again. Folder 1 is free by
    // now, and taking it empties it.
    ScanSession fourth(Dir());
    fourth.Registry().BeginNewScan();
    EXPECT_EQ(fourth.ScanFolder(), Dir() + "/1/");
    EXPECT_FALSE(PathExists(Dir() + "/1/Fast_2048_live"));
}

TEST_F(RegistryTest, NewScanStartsWithAnEmptyFolder) {
    Registry().BeginNewScan();
    // Stores counter 1, so the next new scan takes folder 2, where the stale file is planted.
    ASSERT_EQ(Registry().Save(), 0);
    // Left over from a run that ended before its counter was saved.
    PutFile(Dir() + "/2/Fast_2048_old");
    Registry().BeginNewScan();
    EXPECT_EQ(Registry().GetScanFolder(), Dir() + "/2/");
    EXPECT_FALSE(PathExists(Dir() + "/2/Fast_2048_old"));

    ScanLogStore store;
    ASSERT_EQ(store.Open(*session_, "Fast_2048_new"), 0);
    EXPECT_TRUE(PathExists(Dir() + "/2/Fast_2048_new_Relation"));
    store.Close();
    // Steps back from 2 to 1, so the scan folder is once more the one before. The store is closed
    // first, as its files lie in folder 2.
    Registry().LowerFolderCounter();
    EXPECT_EQ(Registry().GetScanFolder(), Dir() + "/1/");
}

TEST_F(RegistryTest, DeletesOnlyItsOwnNumberedFolders) {
    test::TempDir outside;
    PutFile(outside.File("keep/me"));
    // None of these may be deleted: a folder elsewhere, the registry's own directory in three
    // spellings, and a name inside it that is not a number.
    for (const std::string& path :
         {outside.File("keep") + "/", Dir(), Dir() + "/", Dir() + "/../ScanLog/", Dir() + "/config"}) {
        Registry().DeleteSavedScan(path);
    }
    PutFile(Dir() + "/config");
    Registry().DeleteSavedScan(Dir() + "/config");
    EXPECT_TRUE(PathExists(outside.File("keep/me")));
    EXPECT_TRUE(PathExists(Dir() + "/config"));
    // No scan was begun or saved for folder 12; its numeric name directly under the registry's
    // directory is enough for it to be deleted.
    PutFile(Dir() + "/12/x");
    Registry().DeleteSavedScan(Dir() + "/12/");
    EXPECT_FALSE(PathExists(Dir() + "/12"));
}

TEST_F(RegistryTest, FailedRewriteKeepsTheOldFile) {
    Registry().BeginNewScan();
    ASSERT_EQ(Registry().Save(), 0);
    const auto before = ReadBytes(Dir() + "/config");
    // A directory that is not empty occupies the name of the replacement file, so the new contents
    // cannot be written there and the save must report an error.
    ASSERT_EQ(MakeDirectories(Dir() + "/config.tmp/blocker"), 0);
    Registry().BeginNewScan();
    EXPECT_NE(Registry().Save(), 0);
    EXPECT_EQ(ReadBytes(Dir() + "/config"), before);
    // A folder path with 300 digits in its last part is refused with an error instead of being cut
    // short, since a shortened path would name another folder.
    EXPECT_EQ(Registry().SaveScanEntry(1, 0, 0, 1, progress_, Dir() + "/" + std::string(300, '9') + "/", ""),
              kErrorFilenameTooLong);
}

TEST_F(RegistryTest, FindFileContainingSkipsHiddenNames) {
    test::TempDir folder;
    // The name contains the prefix searched for, but its leading dot makes it hidden, so it must
    // not be returned.
    WriteBytes(folder.File(".Fast_hidden"), {});
    WriteBytes(folder.File("Pro_Ntfs_2048_20241"), {});
    // The log's companions contain the prefix too; the record file must win
    // whatever order the folder lists them in.
    WriteBytes(folder.File("Fast_2048_2024 1_Relation"), {});
    WriteBytes(folder.File("Fast_2048_2024 1_DirInfo"), {});
    WriteBytes(folder.File("Fast_2048_2024 1"), {});
    std::string name;
    EXPECT_EQ(Registry().FindFileContaining("Fast_", folder.path() + "/", &name), 0);
    EXPECT_EQ(name, "Fast_2048_2024 1");
    // The folder may be given with or without its trailing slash, and a missing folder gives the
    // same error as a folder without a match.
    EXPECT_EQ(Registry().FindFileContaining("File_Type_", folder.path(), &name), kErrorFileNotFound);
    EXPECT_EQ(Registry().FindFileContaining("Fast_", folder.File("missing"), &name), kErrorFileNotFound);
}

// Images are keyed by their canonical path and told apart by device and
// inode: a relative path typed in another folder names another file.
TEST_F(RegistryTest, ImagesAreKeyedByWhereTheyAreAndWhichFileTheyAre) {
    test::TempDir a, b;
    ASSERT_EQ(MakeDirectories(a.File("img")), 0);
    ASSERT_EQ(MakeDirectories(b.File("img")), 0);
    WriteBytes(a.File("img/big.img"), {1});
    WriteBytes(b.File("img/big.img"), {2});
    // The working directory belongs to the whole process, so it is kept here and restored below
    // for the tests that follow. With a null buffer getcwd allocates the string, which is why it
    // is released with free.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(::chdir(a.path().c_str()), 0);
    std::string folder;
    {
        ScanSession scanning(Dir());  // ends before the others look
        scanning.Registry().BeginNewScan();
        folder = scanning.Registry().GetScanFolder();
        PutFile(folder + "Pro_Fat_2048_x");
        scanning.Registry().SaveScan(1001, 128, 0, 1, progress_, folder, "img/big.img");
        // The relative path was resolved against the current folder when it was saved, so the
        // entry keeps its meaning after the chdir below.
        EXPECT_EQ(scanning.Registry().Entries().at(0).imagePath, a.File("img/big.img"));
    }

    // The same relative path from another folder: another file, no match,
    // and the saved scan stays.
    ASSERT_EQ(::chdir(b.path().c_str()), 0);
    ScanSession other(Dir());
    EXPECT_FALSE(other.Registry().FindSavedImageScan("img/big.img", nullptr));
    EXPECT_EQ(other.Registry().Entries().size(), 1u);
    EXPECT_TRUE(PathExists(folder + "Pro_Fat_2048_x"));
    // The same file typed another way is offered for continuing.
    EXPECT_TRUE(other.Registry().FindSavedImageScan("../" + a.path().substr(a.path().rfind('/') + 1) + "/img/big.img",
                                                    nullptr));
    EXPECT_TRUE(other.Registry().FindSavedImageScan(a.File("img/./big.img"), nullptr));
    other.Registry().BeginNewScan();  // it let the saved scan be
    ASSERT_EQ(::chdir(previous), 0);
    std::free(previous);

    // Another file moved into its place, with the same time: not the image
    // that was scanned.
    struct stat st {};
    // The times must be read before the rename, because afterwards this path names the other file.
    ASSERT_EQ(::stat(a.File("img/big.img").c_str(), &st), 0);
    ASSERT_EQ(::rename(b.File("img/big.img").c_str(), a.File("img/big.img").c_str()), 0);
    struct utimbuf times {st.st_atime, st.st_mtime};
    ASSERT_EQ(utime(a.File("img/big.img").c_str(), &times), 0);
    ScanSession third(Dir());
    EXPECT_FALSE(third.Registry().FindSavedImageScan(a.File("img/big.img"), nullptr));
    EXPECT_TRUE(third.Registry().Entries().empty());
}

// Sessions that save at the same moment keep each other's entries: every
// save reads the registry again under its lock.
TEST_F(RegistryTest, SessionsSavingAtOnceKeepEveryEntry) {
    test::TempDir images;
    constexpr int kSessions = 4;
    for (int round = 0; round < 20; ++round) {
        // A latch counts down only once, so each round needs a new one. It holds every thread
        // until all four sessions are open, which makes them compete from the same starting state.
        std::latch start(kSessions);
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i) {
            const std::string image = images.File("r" + std::to_string(round) + "-" + std::to_string(i) + ".img");
            WriteBytes(image, {static_cast<unsigned char>(i)});
            // The image path is captured by copy because the loop variable ends with its iteration
            // while the thread may still be running.
            threads.emplace_back([&, image] {
                ScanSession session(Dir());
                start.arrive_and_wait();
                session.Registry().BeginNewScan();
                EXPECT_EQ(session.Registry().SaveScanEntry(1001, 128, 0, 1, progress_,
                                                           session.Registry().GetScanFolder(), image),
                          0);
            });
        }
        // The threads use the latch and the fixture by reference, so they must end before the
        // round does and before the file is checked.
        for (auto& t : threads) t.join();
        Registry().Load();
        // Entries pile up over the rounds: 4 after the first, 8 after the second, 80 after the
        // last. A lower number means one save overwrote another's entry.
        ASSERT_EQ(Registry().Entries().size(), static_cast<std::size_t>(kSessions * (round + 1))) << "round " << round;
        std::set<std::string> folders;
        for (const auto& e : Registry().Entries()) folders.insert(e.scanFolder);
        // The set drops duplicates, so equal sizes prove that no two scans, of this round or an
        // earlier one, were given the same folder.
        EXPECT_EQ(folders.size(), Registry().Entries().size()) << "two scans shared a folder";
    }
}

}  // namespace
}  // namespace sl
