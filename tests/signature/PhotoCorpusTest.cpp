// Real pictures made by the real tools (ImageMagick, exiftool, ...): the
// first sector of an intact file always agrees with its extension, so a
// deleted one is never taken for overwritten and dropped.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "signature/SignatureTestSupport.h"
#include "support/TestSupport.h"

namespace sl::test {
namespace {

TEST(PhotoCorpus, EveryIntactPictureMatchesItsExtension) {
    std::ifstream manifest(FixturePath("photo-corpus/manifest"));
    ASSERT_TRUE(manifest) << "photo-corpus fixture missing";
    std::string line;
    int checked = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string file;
        std::getline(fields, file, '\t');
        std::ifstream in(FixturePath("photo-corpus/" + file), std::ios::binary);
        ASSERT_TRUE(in) << file;
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // As a file system leaves it: the file at a sector, zeros after it.
        bytes.resize((bytes.size() + kSector - 1) / kSector * kSector + kSector, 0);
        MemoryDisk disk(bytes);
        const std::string extension = file.substr(file.rfind('.') + 1);
        EXPECT_TRUE(MatchesSignature(disk.context, disk.Sector(0), kSector, extension, disk.reader, kSector, 0))
            << file << " (" << line.substr(line.rfind('\t') + 1) << ") judged overwritten";
        // Pictures keep other extensions too (.jpeg, .tiff, ...); the same header serves them.
        for (const auto& [from, to] : {std::pair{"jpg", "jpeg"}, std::pair{"tif", "tiff"}}) {
            if (extension == from) {
                EXPECT_TRUE(MatchesSignature(disk.context, disk.Sector(0), kSector, to, disk.reader, kSector, 0))
                    << file << " as ." << to;
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

TEST(PhotoCorpus, AnOverwrittenStartIsStillTold) {
    // The sector of another file where a picture should start.
    std::vector<unsigned char> text(2 * kSector, 'a');
    MemoryDisk disk(text);
    for (const char* extension : {"jpg", "png", "gif", "bmp", "tif", "psd", "ico"}) {
        EXPECT_FALSE(MatchesSignature(disk.context, disk.Sector(0), kSector, extension, disk.reader, kSector, 0))
            << extension;
    }
}

}  // namespace
}  // namespace sl::test
