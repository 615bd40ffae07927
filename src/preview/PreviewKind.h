#pragma once
// How a found file is previewed, decided from its name alone before it is
// read: as media (audio or video, through the players), as a document or
// archive (through a converter), and whether it is a PDF.

#include <string_view>

namespace sl {

struct PreviewKind {
    bool isMedia = false;
    bool isAudio = false;
    bool isDocument = false;
    bool isPdf = false;
};

// The lower-cased text after the name's last '.' is looked for as a
// substring of the audio, video and previewable lists (so "mp" counts as
// audio); a name without an extension gives no flags.
PreviewKind PreviewKindOf(std::string_view name);

}  // namespace sl
