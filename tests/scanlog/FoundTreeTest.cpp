#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "scanlog/FoundFileData.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

ScanLogRecord Found(const std::string& name, std::uint32_t entryId, bool folder) {
    ScanLogRecord r;
    r.SetName(name);
    r.entryId = entryId;
    r.isFolder = folder ? 1 : 0;
    return r;
}

struct Reported {
    std::vector<std::pair<std::string, int>> failures;
    static int Progress(void* self, int, int, int error, const std::string& path) {
        if (error != 0) static_cast<Reported*>(self)->failures.push_back({path, error});
        return 0;
    }
};

// Every engine's folder recovery: a loop back to an ancestor is copied once,
// a link in the destination is never followed, and a sub-folder that cannot
// be made is reported and skipped while the rest is copied.
TEST(FoundTree, LoopsLinksAndFailedFoldersAlike) {
    test::TempDir out, elsewhere;
    // root(1) holds a.txt, sub(2) and link(3); sub holds b.txt and a folder
    // that is root again.
    std::map<std::uint32_t, std::vector<ScanLogRecord>> children = {
        {1, {Found("a.txt", 10, false), Found("sub", 2, true), Found("link", 3, true)}},
        {2, {Found("b.txt", 11, false), Found("again", 1, true)}},
        {3, {Found("c.txt", 12, false)}}};
    const std::string root = out.File("root");
    ASSERT_EQ(MakeDirectories(root), kErrorSuccess);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root + "/link").c_str()), 0);
    std::vector<std::string> copied;
    Reported reported;
    const ScanLogRecord top = Found("root", 1, true);
    const int result = RecoverFoundTree(
        &top, root, 1,
        [&](const ScanLogRecord& folder, int, std::vector<ScanLogRecord>& list) {
            const auto it = children.find(folder.entryId);
            if (it != children.end()) list.insert(list.end(), it->second.begin(), it->second.end());
        },
        [&](const ScanLogRecord&, const std::string& path) {
            copied.push_back(path.substr(out.path().size()));
            return 0;
        },
        &Reported::Progress, &reported);
    EXPECT_EQ(result, kErrorSuccess);
    EXPECT_EQ(copied, (std::vector<std::string>{"/root/a.txt", "/root/sub/b.txt"}));
    ASSERT_EQ(reported.failures.size(), 1u);
    EXPECT_EQ(reported.failures[0].first, root + "/link");
    EXPECT_TRUE(PathExists(root + "/sub/again")) << "the loop's folder is made, its contents once";
    EXPECT_FALSE(PathExists(elsewhere.File("c.txt")));
    EXPECT_EQ(RecoverFoundTree(nullptr, root, 0, {}, {}, nullptr, nullptr), kErrorInvalidParameter);
}

}  // namespace
}  // namespace sl
