// Every extension the category lists or the type catalogue name, found by a
// real scan log store: with every option chosen each one is listed, and each
// lands in the category folder its catalogue container says.

#include <gtest/gtest.h>

#include <set>

#include "jobs/FakeEngine.h"
#include "jobs/FileTypeCatalogue.h"
#include "jobs/RecoverJob.h"
#include "jobs/SearchJob.h"
#include "scanlog/FileCategories.h"
#include "scanlog/ScanLogStore.h"

namespace sl {
namespace {

// An engine whose search is the store's own.
class StoreEngine : public test::FakeEngine {
public:
    // Keeps only a reference, so the store must outlive the engine. In Searched the engine belongs
    // to the local target and is gone before the store.
    explicit StoreEngine(ScanLogStore& store) : store_(store) {}
    // The inherited SearchInto calls this override, so both ways of searching end in the store.
    // The search callback registered with the base class is not called from here.
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override {
        return store_.Search(filter, list);
    }

private:
    ScanLogStore& store_;
};

// Splits a list such as "*.jpg|*.png" into "jpg" and "png". Items that do not begin with "*." are
// dropped, and a bar at the end adds nothing. The results are copies and do not depend on the
// list's lifetime.
std::vector<std::string> ListItems(std::string_view list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t bar = list.find('|', start);
        if (bar == std::string_view::npos) bar = list.size();
        std::string_view item = list.substr(start, bar - start);
        if (item.starts_with("*.")) items.emplace_back(item.substr(2));
        start = bar + 1;
    }
    return items;
}

// Runs a complete search job over the store and returns the names it found. As a set it hides
// duplicates, so callers learn which names were listed, not how often.
std::set<std::string> Searched(ScanLogStore& store, const std::vector<std::string>& categories) {
    std::string filter, error;
    EXPECT_TRUE(BuildCategoryFilter(categories, &filter, &error)) << error;
    ScanTarget target;
    // The path means nothing to this engine: the inherited OpenImage returns 0 without looking at
    // it.
    target.imagePath = "/images/a.img";
    target.imageNumber = 1001;
    target.engine = std::make_unique<StoreEngine>(store);
    std::vector<ScanLogRecord> found;
    test::RecordingView view;
    SearchJob({&target}, filter, view, test::EnglishText, found).Run();
    std::set<std::string> names;
    for (const auto& r : found) names.emplace(r.Name());
    return names;
}

TEST(OtherTypes, EveryExtensionIsListedAndFiledByItsContainer) {
    const std::pair<FileCategory, const char*> containers[] = {
        {FileCategory::kPhoto, "FileTypePhoto"}, {FileCategory::kAudio, "FileTypeAudio"},
        {FileCategory::kVideo, "FileTypeVideo"}, {FileCategory::kDocument, "FileTypeOffice"},
        {FileCategory::kArchive, "FileTypeZip"}};
    // Three extensions added by hand to those gathered below. Of these, "bin" is later expected
    // under "other".
    std::set<std::string> extensions = {"bin", "m3u", "weird+ext"};
    for (const auto& [category, container] : containers) {
        // The category lists and the type containers may name the same extension; the set keeps it
        // once, so each gets exactly one record.
        for (const auto& ext : ListItems(CategoryExtensions(category))) extensions.insert(ext);
        SelectedTypes selected;
        AddTypeContainer(selected, *FindContainer(container));
        for (const auto& [ext, option] : selected) {
            extensions.insert(ext);
            // A container's type goes to its folder, unless an earlier list
            // also names it (rm is audio and video).
            const std::string folder = CategoryFolderOf("f." + ext);
            // A different folder is accepted only if the name has a real category with a lower
            // enum value. For "f.rm" from the video container this means the audio folder is fine,
            // while "other" or a later category fails. The order of FileCategory therefore matters
            // to this test.
            if (folder != CategoryFolderName(category)) {
                EXPECT_NE(CategoryOfName("f." + ext), FileCategory::kOther) << ext << " of " << container;
                EXPECT_LT(static_cast<int>(CategoryOfName("f." + ext)), static_cast<int>(category)) << ext;
            }
        }
    }

    test::TempDir dir;
    ScanLogStore store;
    ASSERT_EQ(store.OpenInFolder(dir.path() + "/", "log"), 0);
    // Counting from 10 leaves id 5 free for the README record below.
    std::uint32_t id = 10;
    for (const auto& ext : extensions) {
        ScanLogRecord r;
        r.SetName("f." + ext);
        r.entryId = id++;
        r.size = 100;
        r.headerValid = 1;
        // All records become children of the same folder key, each under its own id.
        store.AddChild(MakeFolderKey(1, 2), store.AddRecord(r), r.entryId, nullptr);
    }
    // A name without an extension, which no list of extensions can name.
    ScanLogRecord bare;
    bare.SetName("README");
    bare.headerValid = 1;
    store.AddChild(MakeFolderKey(1, 2), store.AddRecord(bare), 5, nullptr);
    // Every record is added before this point and every search comes after it.
    ASSERT_EQ(store.Flush(), 0);

    const std::set<std::string> all = Searched(store, {});
    for (const auto& ext : extensions) EXPECT_EQ(all.count("f." + ext), 1u) << "." << ext << " not listed";
    EXPECT_EQ(all.count("README"), 1u);
    // The one extra name is README. With the checks above, equal sizes mean that nothing
    // unexpected was listed.
    EXPECT_EQ(all.size(), extensions.size() + 1);

    // "Other" alone: what no option carries, and nothing an option does.
    const std::set<std::string> other = Searched(store, {"other"});
    // "f.divu" and "f.djvu" differ in one letter but not by mistake: the first is expected here,
    // the second under photo.
    for (const char* name : {"f.flv", "f.ape", "f.bin", "f.divu", "README"}) EXPECT_EQ(other.count(name), 1u) << name;
    for (const char* name : {"f.jpg", "f.dng", "f.mqv", "f.djvu", "f.mp3"}) EXPECT_EQ(other.count(name), 0u) << name;
    const std::set<std::string> photo = Searched(store, {"photo"});
    for (const char* name : {"f.dng", "f.k25", "f.mrw", "f.djvu"}) EXPECT_EQ(photo.count(name), 1u) << name;
    // "f.mqv" is checked from both sides: found by the video option here, and absent from "other"
    // above.
    EXPECT_EQ(Searched(store, {"video"}).count("f.mqv"), 1u);
}

}  // namespace
}  // namespace sl
