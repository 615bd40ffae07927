/*
 * Turns a name into preview flags by searching the category lists for its last extension.
 */
#include "preview/PreviewKind.h"

#include "platform/Text.h"
#include "scanlog/FileCategories.h"

namespace sl {

PreviewKind PreviewKindOf(std::string_view name) {
    PreviewKind kind;
    const auto dot = name.rfind('.');
    // A name ending in a dot stops here too: an empty extension would be found in each list.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return kind;
    const std::string extension = AsciiLowerCopy(name.substr(dot + 1));
    auto in = [&](std::string_view list) { return list.find(extension) != std::string_view::npos; };
    if (in(AudioExtensions)) kind.isAudio = kind.isMedia = true;
    if (in(VideoExtensions)) kind.isMedia = true;
    if (in(PreviewableExtensions)) kind.isDocument = true;
    kind.isPdf = kind.isDocument && extension == "pdf";
    return kind;
}

}  // namespace sl
