#pragma once
// Where the program finds its own files and keeps its data.

#include <string>
#include <string_view>

namespace sl {

// The folder of the running executable, ending with "/".
const std::string& ApplicationFolder();

// The per-user application-data folder: $SECTORLARK_DATA_HOME when set, else
// $XDG_DATA_HOME (default ~/.local/share) + "/Quillmoor Sectorlark". No
// trailing "/".
std::string ApplicationDataFolder();

// Creates a folder with all missing parents; an existing folder is success.
int MakeDirectories(const std::string& path);

// Deletes a file or a folder with everything in it, never following links.
// A missing path is success.
int RemoveTree(const std::string& path);

// Creates one folder; an existing real folder (not a link to one) is fine,
// anything else at the path is kErrorAlreadyExists.
int MakeFolderNoFollow(const std::string& path);

// The part of a path before its last "/"; empty when there is none (or only
// the leading one).
std::string ParentFolderOf(std::string_view path);

// a + "/" + b, without doubling a "/" at the end of a.
std::string JoinPath(std::string_view a, std::string_view b);

// The part of a path after its last "/" or "\".
std::string FileNameOf(std::string_view path);

}  // namespace sl
