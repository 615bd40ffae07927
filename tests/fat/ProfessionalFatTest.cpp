// The formatted-volume FAT engine driven the way the deep scan drives it: a
// log, the boot sector, every sector through the two FAT sector tests, then
// the folder tree. Real images from tests/fixtures/make-formatted-fat-images.sh
// and small synthetic ones for what the tools cannot make.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "fat/CProfessionalFatRecovery.h"
#include "platform/ByteSource.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Text.h"
#include "scanlog/SavedScanRegistry.h"
#include "signature/FatDirectorySectors.h"
#include "support/Sha256.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

using test::FixturePath;
using test::PutLe;
using test::ReadBytes;
using test::Sha256Hex;
using test::TempDir;

constexpr std::size_t kSector = 512;

// Each test process has a data folder of its own (tests/support/TestMain.cpp);
// the registry is read from it anew.
void StartWithFreshRegistry() {
    test::TestSession().Registry().Load();
    test::TestSession().Registry().BeginNewScan();
}

enum class Order { kForward, kReverse };

// What the deep scan does with each sector of the target.
void Sweep(CProfessionalFatRecovery& engine, const std::vector<unsigned char>& image, Order order) {
    const std::size_t sectors = image.size() / kSector;
    for (std::size_t n = 0; n < sectors; ++n) {
        const std::size_t s = order == Order::kForward ? n : sectors - 1 - n;
        const unsigned char* bytes = image.data() + s * kSector;
        if (IsFolderStartSector(bytes, kSector)) {
            engine.OnFolderStartSector(bytes, s);
        } else if (IsDirectorySector(bytes, kSector)) {
            engine.OnDirectorySector(bytes, s);
        }
    }
}

struct Found {
    ScanLogRecord record;
    std::string fullPath;  // GetFullPath with "/" for "\", then the name
};

// Every entry reachable from the root, by its path ("/Documents/notes.txt").
std::map<std::string, Found> ListTree(CProfessionalFatRecovery& engine) {
    std::map<std::string, Found> found;
    struct Item {
        bool isRoot;
        ScanLogRecord record;
        int level;
        std::string path;
    };
    std::deque<Item> queue{{true, {}, 0, ""}};
    int guard = 0;
    while (!queue.empty() && ++guard < 10000) {
        Item item = queue.front();
        queue.pop_front();
        std::vector<ScanLogRecord> children;
        EXPECT_EQ(engine.ListChildren(item.isRoot ? nullptr : &item.record, item.level, children), 0);
        for (const ScanLogRecord& child : children) {
            const std::string path = item.path + "/" + std::string(child.Name());
            std::string full;
            EXPECT_EQ(engine.GetFullPath(child, &full), 0);
            for (char& c : full) c = c == '\\' ? '/' : c;
            found[path] = {child, "/" + full + std::string(child.Name())};
            if (child.isFolder != 0) queue.push_back({false, child, item.level + 1, path});
        }
    }
    return found;
}

struct ManifestEntry {
    std::string state;
    std::uint64_t size = 0;
    std::string sha256;
};

std::map<std::string, ManifestEntry> ReadManifest(const std::string& image) {
    std::map<std::string, ManifestEntry> manifest;
    for (const auto& line : test::ReadManifest(test::FixturePath(image + ".manifest"))) {
        manifest[line.path] = {line.state, std::stoull(line.size), line.digest};
    }
    return manifest;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An upper-case 8.3 name has no long name: it is listed lowered.
std::string ShownPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = path.substr(slash + 1);
    const bool upper = std::none_of(base.begin(), base.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (upper && base.size() <= 12) base = AsciiLowerCopy(base);
    return path.substr(0, slash + 1) + base;
}

std::string RecoveredDigest(CProfessionalFatRecovery& engine, const ScanLogRecord& record, const TempDir& out) {
    static int counter = 0;
    const std::string destination = out.File("copy" + std::to_string(++counter));
    EXPECT_EQ(engine.Recover(&record, destination, 0), 0) << record.Name();
    return Sha256Hex(ReadBytes(destination));
}

struct ImageCase {
    const char* image;
    Order order;
    bool bootGeometry;
};

class ProfessionalFatImageTest : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override {
        StartWithFreshRegistry();
        image_ = ReadBytes(FixturePath(GetParam().image));
        ASSERT_FALSE(image_.empty());
        ASSERT_EQ(engine_.OpenImage(FixturePath(GetParam().image), 1001), 0);
        ASSERT_EQ(engine_.StartFatLog(nullptr), 0);
        ASSERT_EQ(engine_.ReadFatBootGeometry(), 0);
        Sweep(engine_, image_, GetParam().order);
        ASSERT_EQ(engine_.FinishFatTree(), 0);
        tree_ = ListTree(engine_);
        if (std::getenv("SL_DUMP_TREE") != nullptr) {
            for (const auto& [path, found] : tree_) std::printf("%s\t%s\n", path.c_str(), found.fullPath.c_str());
        }
    }

    std::vector<unsigned char> image_;
    CProfessionalFatRecovery engine_{test::SharedTestSession()};
    std::map<std::string, Found> tree_;
};

// Files under the folders come back at their paths with their bytes; files
// whose entries the format cleared, and files without the archive bit, do not.
TEST_P(ProfessionalFatImageTest, FilesComeBackWithNamesFoldersAndContent) {
    const auto manifest = ReadManifest(GetParam().image);
    ASSERT_GE(manifest.size(), 40U);
    TempDir out;
    std::map<std::string, const Found*> byName;
    for (const auto& [path, found] : tree_) {
        EXPECT_EQ(found.fullPath, path);
        EXPECT_EQ(found.record.engineKind, kEngineProfessionalFat);
        EXPECT_EQ(found.record.rootLabel, 1001);
        if (found.record.isFolder == 0) byName[BaseName(path)] = &found;
    }
    for (const auto& [path, entry] : manifest) {
        const std::string shown = ShownPath(path);
        const auto named = byName.find(BaseName(shown));
        if (entry.state != "found") {
            EXPECT_EQ(named, byName.end()) << entry.state << " file listed: " << path;
            continue;
        }
        ASSERT_NE(named, byName.end()) << "missing: " << path;
        const Found& found = *named->second;
        // A root cluster after the first may hold no sub-folder entry that
        // names the root; without a FAT its files then sit in a lost folder.
        const bool inRoot = path.rfind('/') == 0;
        if (!inRoot || !GetParam().bootGeometry) {
            EXPECT_EQ(found.fullPath, shown);
        } else {
            EXPECT_TRUE(found.fullPath == shown || found.fullPath.starts_with("/LostFolder")) << found.fullPath;
        }
        EXPECT_EQ(found.record.size, entry.size) << path;
        // The script stamps every file 2020-05-17 08:30:00 (local time as stored).
        EXPECT_EQ(FileTimeToCalendar(found.record.writeTime).year, 2020) << path;
        EXPECT_EQ(FileTimeToCalendar(found.record.writeTime).minute, 30) << path;
        EXPECT_EQ(FileTimeToCalendar(found.record.accessTime).day, 17) << path;
        EXPECT_EQ(found.record.headerValid, 1) << path;
        EXPECT_EQ(RecoveredDigest(engine_, found.record, out), entry.sha256) << path;
    }
    // The long name opens its folder and ends in the sector after that
    // folder's first one.
    const auto longName = std::find_if(tree_.begin(), tree_.end(), [](const auto& item) {
        return item.first.starts_with("/Documents/Work/A very long file name");
    });
    ASSERT_NE(longName, tree_.end());
    const std::uint64_t entrySector = longName->second.record.locationSector;
    ASSERT_GT(entrySector, 0U);
    EXPECT_TRUE(IsFolderStartSector(image_.data() + (entrySector - 1) * kSector, kSector));
    EXPECT_FALSE(IsFolderStartSector(image_.data() + entrySector * kSector, kSector));
    // The three levels are folder records with their names.
    for (const char* folder : {"/Photos 2019", "/Photos 2019/Holiday Été", "/Photos 2019/Holiday Été/Best of",
                               "/Documents/Work/Old Reports"}) {
        ASSERT_TRUE(tree_.count(folder)) << folder;
        EXPECT_EQ(tree_.at(folder).record.isFolder, 1);
    }
}

// A whole folder copied out keeps its tree.
TEST_P(ProfessionalFatImageTest, RecoversFolderTrees) {
    TempDir out;
    ASSERT_TRUE(tree_.count("/Photos 2019"));
    const std::string destination = out.File("Photos");
    ASSERT_EQ(engine_.Recover(&tree_.at("/Photos 2019").record, destination, 0), 0);
    const auto manifest = ReadManifest(GetParam().image);
    int checked = 0;
    for (const auto& [path, entry] : manifest) {
        if (!path.starts_with("/Photos 2019/")) continue;
        const std::string copy = destination + ShownPath(path).substr(std::string("/Photos 2019").size());
        EXPECT_EQ(Sha256Hex(ReadBytes(copy)), entry.sha256) << copy;
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

// The first bytes of a file read for a preview from memory.
TEST_P(ProfessionalFatImageTest, ReadsFileDataIntoMemory) {
    ASSERT_TRUE(tree_.count("/Documents/exactly one cluster.bin"));
    const ScanLogRecord& record = tree_.at("/Documents/exactly one cluster.bin").record;
    std::vector<unsigned char> buffer(300);
    std::uint32_t count = static_cast<std::uint32_t>(buffer.size());
    std::string preview;
    ASSERT_EQ(engine_.ReadFileData(record, &preview, buffer.data(), &count, nullptr, nullptr), 0);
    EXPECT_TRUE(preview.empty());
    ASSERT_EQ(count, 300U);
    TempDir out;
    const std::string copy = out.File("whole");
    ASSERT_EQ(engine_.Recover(&record, copy, 0), 0);
    const auto whole = ReadBytes(copy);
    EXPECT_EQ(whole.size(), record.size);
    ASSERT_GE(whole.size(), buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), whole.begin()));
}

// A photo is previewed through its preview file; a copy answered with the
// cancel code stops after that cluster.
TEST_P(ProfessionalFatImageTest, PreviewsPhotosAndStopsCopiesOnCancel) {
    const std::string photo = "/Photos 2019/Holiday Été/beach sunset.jpg";
    ASSERT_TRUE(tree_.count(photo));
    const ScanLogRecord& record = tree_.at(photo).record;
    const auto manifest = ReadManifest(GetParam().image);
    std::string preview;
    std::uint32_t count = 0;
    ASSERT_EQ(engine_.ReadFileData(record, &preview, nullptr, &count, nullptr, nullptr), 0);
    ASSERT_FALSE(preview.empty());
    EXPECT_EQ(Sha256Hex(ReadBytes(preview)), manifest.at(photo).sha256);

    struct Calls {
        int copies = 0;
    } calls;
    engine_.SetProgressCallbacks(
        nullptr,
        [](void* user, int, int, int, const std::string&) {
            return ++static_cast<Calls*>(user)->copies == 3 ? CancelCode : 0;
        },
        &calls, 100);
    TempDir out;
    EXPECT_EQ(engine_.Recover(&record, out.File("cancelled.jpg"), 0), CancelCode);
    EXPECT_EQ(calls.copies, 3);
    EXPECT_LT(ReadBytes(out.File("cancelled.jpg")).size(), record.size);
}

INSTANTIATE_TEST_SUITE_P(Images, ProfessionalFatImageTest,
                         ::testing::Values(ImageCase{"formatted-fat32.img", Order::kForward, true},
                                           ImageCase{"wiped-fat16.img", Order::kForward, false},
                                           ImageCase{"wiped-fat16.img", Order::kReverse, false}),
                         [](const auto& param) {
                             std::string name = param.param.image;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name + (param.param.order == Order::kForward ? "_forward" : "_reverse");
                         });

TEST(ProfessionalFatImage, NoBootSectorAndNoSweepWritesNothing) {
    StartWithFreshRegistry();
    CProfessionalFatRecovery engine(test::SharedTestSession());
    ASSERT_EQ(engine.OpenImage(FixturePath("wiped-fat16.img"), 1001), 0);
    ASSERT_EQ(engine.StartFatLog(nullptr), 0);
    EXPECT_EQ(engine.ReadFatBootGeometry(), 0);
    // One folder start alone explains no geometry: its files wait and are dropped.
    const auto image = ReadBytes(FixturePath("wiped-fat16.img"));
    for (std::size_t s = 0; s < image.size() / kSector; ++s) {
        if (IsFolderStartSector(image.data() + s * kSector, kSector)) {
            engine.OnFolderStartSector(image.data() + s * kSector, s);
            break;
        }
    }
    ASSERT_EQ(engine.FinishFatTree(), 0);
    EXPECT_EQ(engine.GetRecordCount(), 0U);
}

}  // namespace
}  // namespace sl
