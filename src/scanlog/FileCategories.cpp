/*
 * Sorts names into categories by matching the extension against "|"-separated lists of "*.ext"
 * items. CategoryOfName takes the extension as written, and ListHasExtension lower-cases it and
 * compares whole items.
 */
#include "scanlog/FileCategories.h"

#include "platform/Text.h"

namespace sl {

const std::string& AllCategoryExtensions() {
    // Joined once, on the first call, so the returned reference stays valid for later callers.
    static const std::string joined = std::string(PhotoExtensions) + "|" + std::string(AudioExtensions) + "|" +
                                      std::string(VideoExtensions) + "|" + std::string(DocumentExtensions) + "|" +
                                      std::string(ArchiveExtensions);
    return joined;
}

std::string_view CategoryExtensions(FileCategory category) {
    switch (category) {
        case FileCategory::kPhoto: return PhotoExtensions;
        case FileCategory::kAudio: return AudioExtensions;
        case FileCategory::kVideo: return VideoExtensions;
        case FileCategory::kDocument: return DocumentExtensions;
        case FileCategory::kArchive: return ArchiveExtensions;
        case FileCategory::kOther: return {};
    }
    return {};
}

const char* CategoryFolderName(FileCategory category) {
    switch (category) {
        case FileCategory::kPhoto: return "photo";
        case FileCategory::kAudio: return "audio";
        case FileCategory::kVideo: return "video";
        case FileCategory::kDocument: return "document";
        case FileCategory::kArchive: return "archive";
        case FileCategory::kOther: return "others";
    }
    return "others";
}

// The result is a view into name, in its original case, and lives no longer than the text behind
// name.
std::string_view ExtensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool ListHasExtension(std::string_view list, std::string_view extension) {
    if (extension.empty()) return false;
    const std::string item = "*." + AsciiLowerCopy(extension);
    // A hit inside a longer item is passed over. For "rm" in the video list, the hit at 0 ends at
    // the "v" of "*.rmvb" and is refused; the next, at 7, has "|" on both sides and counts.
    for (std::size_t pos = list.find(item); pos != std::string_view::npos; pos = list.find(item, pos + 1)) {
        const std::size_t end = pos + item.size();
        const bool startsItem = pos == 0 || list[pos - 1] == '|';
        const bool endsItem = end == list.size() || list[end] == '|';
        if (startsItem && endsItem) return true;
    }
    return false;
}

FileCategory CategoryOfName(std::string_view name) {
    const std::string_view extension = ExtensionOf(name);
    // The order decides where an extension stands in two lists: "rm" is in both audio and video,
    // and comes out as audio.
    for (FileCategory c : {FileCategory::kPhoto, FileCategory::kAudio, FileCategory::kVideo, FileCategory::kDocument,
                           FileCategory::kArchive}) {
        if (ListHasExtension(CategoryExtensions(c), extension)) return c;
    }
    return FileCategory::kOther;
}

}  // namespace sl
