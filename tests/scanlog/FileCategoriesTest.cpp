/*
 * Checks how a file name is sorted into a category by its extension, and the lists of extensions
 * behind that choice. The lists are strings of "*.ext" items joined by "|", and their order
 * matters because an extension may stand in more than one. The tests read constant data and share
 * no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "scanlog/FileCategories.h"

namespace sl {
namespace {

TEST(FileCategoriesTest, NameGoesToTheFirstCategoryListingItsExtension) {
    // A match ignores case, and the last dot starts the extension. The bare name "jpg" has no dot,
    // so it goes to others.
    const struct {
        const char* name;
        FileCategory category;
        const char* folder;
    } cases[] = {
        {"clip.rm", FileCategory::kAudio, "audio"},  // in the audio and the video list
        {"IMG_0001.JPG", FileCategory::kPhoto, "photo"},
        {"a.b.tar", FileCategory::kArchive, "archive"},
        {"movie.rmvb", FileCategory::kVideo, "video"},
        {"letter.docx", FileCategory::kDocument, "document"},
        {"x.jp", FileCategory::kOther, "others"},   // whole items only
        {"x.qqq", FileCategory::kOther, "others"},
        {"README", FileCategory::kOther, "others"},
        {"trailing.", FileCategory::kOther, "others"},
        {"jpg", FileCategory::kOther, "others"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CategoryOfName(c.name), c.category) << c.name;
        EXPECT_STREQ(CategoryFolderName(CategoryOfName(c.name)), c.folder) << c.name;
    }
}

TEST(FileCategoriesTest, JoinedListsRunFromBmpToIso) {
    const std::string& all = AllCategoryExtensions();
    EXPECT_EQ(all.rfind("*.bmp|", 0), 0u);
    EXPECT_EQ(all.substr(all.size() - 6), "|*.iso");
    EXPECT_EQ(all, std::string(PhotoExtensions) + "|" + std::string(AudioExtensions) + "|" +
                       std::string(VideoExtensions) + "|" + std::string(DocumentExtensions) + "|" +
                       std::string(ArchiveExtensions));
    // Every item has the form *.ext and is lower case.
    for (std::size_t start = 0; start < all.size();) {
        // The last item has no "|" after it, so find gives npos and min turns that into the end of
        // the string. Then start becomes size + 1 and the loop ends.
        const std::size_t end = std::min(all.find('|', start), all.size());
        const std::string item = all.substr(start, end - start);
        EXPECT_EQ(item.rfind("*.", 0), 0u) << item;
        EXPECT_GT(item.size(), 2u) << item;
        for (char ch : item) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << item;
        start = end + 1;
    }
}

TEST(FileCategoriesTest, ListHasExtensionMatchesWholeItems) {
    EXPECT_TRUE(ListHasExtension(PhotoExtensions, "bmp"));   // first item
    EXPECT_TRUE(ListHasExtension(PhotoExtensions, "THM"));   // last item, any case
    // "jp" is the beginning of an item such as *.jpg but not a whole one, so it must not match.
    EXPECT_FALSE(ListHasExtension(PhotoExtensions, "jp"));
    EXPECT_FALSE(ListHasExtension(PhotoExtensions, "pgn"));
    EXPECT_FALSE(ListHasExtension(PhotoExtensions, ""));
    EXPECT_TRUE(ListHasExtension(PreviewableExtensions, "docm"));
    EXPECT_FALSE(ListHasExtension(PreviewableExtensions, "jpg"));
    // The fallback category has no list of its own; names reach it when no other category fits.
    EXPECT_EQ(CategoryExtensions(FileCategory::kOther), "");
    // The extension keeps the case of the name, so ignoring case is left to the list lookup.
    EXPECT_EQ(ExtensionOf("a.b.Tar"), "Tar");
    EXPECT_EQ(ExtensionOf("none"), "");
}

}  // namespace
}  // namespace sl
