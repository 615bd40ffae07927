/*
 * Chooses a preview file name by the found name's extension and joins it to the preview folder,
 * with an empty result when no name applies.
 */
#include "scanlog/PreviewFiles.h"

#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"

namespace sl {

std::string PreviewFilePath(const std::string& previewFolder, std::string_view foundName) {
    const std::string_view extension = ExtensionOf(foundName);
    if (extension.empty()) return {};
    std::string fileName;
    if (ListHasExtension(PreviewableExtensions, extension)) {
        fileName = SanitizeName(foundName);
    }
    // Checked after the sanitised name is set, so an extension in both lists ends with the fixed
    // name.
    if (ListHasExtension(PhotoExtensions, extension)) {
        fileName = "tmp.jpg";
    } else if (ListHasExtension(AudioExtensions, extension) || ListHasExtension(VideoExtensions, extension)) {
        fileName = "tmp.avi";
    }
    if (fileName.empty()) return {};
    const std::string path = JoinPath(previewFolder, fileName);
    // The longest path accepted is 259 bytes.
    return path.size() < 260 ? path : std::string();
}

}  // namespace sl
