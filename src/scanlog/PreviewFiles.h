#pragma once
// Where an engine writes a found file for the preview window: documents and
// archives under their own (sanitised) name, photos as "tmp.jpg", audio and
// video as "tmp.avi", all directly in the preview folder (the scan log directory). Other types are
// read into memory instead.

#include <string>
#include <string_view>

namespace sl {

// The preview file for a found name, or "" when the file is previewed from
// memory (no preview extension, or a path of 260 bytes or more).
std::string PreviewFilePath(const std::string& previewFolder, std::string_view foundName);

}  // namespace sl
