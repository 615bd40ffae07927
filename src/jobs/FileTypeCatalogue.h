#pragma once
// The catalogue of file types the user picks from, by category container, and
// the search filter built from the chosen types.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

struct FileTypeOption {
    std::string text;        // "JPG/JPEG (.jpg .jpeg)"
    std::string extensions;  // user data: "jpg|jpeg"
    std::string picture;     // "jpg" in FileIcon/
};

struct FileTypeContainer {
    std::string name;     // "FileTypePhoto"
    std::string caption;  // "Photo File Type"
    std::string headerOption;
    std::vector<FileTypeOption> options;
};

// The six containers in page order: photo, audio, video, office, zip, other.
const std::vector<FileTypeContainer>& FileTypeCatalogue();
const FileTypeContainer* FindContainer(std::string_view name);

// Whether an option other than "Other" names the extension (any case). The
// "Other" option takes every extension that none carries.
bool CatalogueCarries(std::string_view extension);

// Chosen extensions, sorted, each naming the option that put it there.
using SelectedTypes = std::map<std::string, const FileTypeOption*>;

// Adds every extension of a container's options; a later option naming the
// same extension wins.
void AddTypeContainer(SelectedTypes& selected, const FileTypeContainer& container);
void RemoveTypeContainer(SelectedTypes& selected, const FileTypeContainer& container);

// "*.ext" of each chosen extension in map order joined by "|"; with nothing
// chosen, the five category lists joined by "|".
std::string BuildSearchFilter(const SelectedTypes& selected);

// The search filter of the start page's categories by name (photo, audio,
// video, document, archive, other; any case), every type of each; all of
// them when none is named. False with a message for an unknown name.
bool BuildCategoryFilter(const std::vector<std::string>& categories, std::string* filter, std::string* error);

// The filter as the search hands it to the engines: "*" becomes "." (dropped
// after "\"), and ".^$+?{}[]" get a "\" before them.
std::string WildcardToPattern(std::string_view filter);

}  // namespace sl
