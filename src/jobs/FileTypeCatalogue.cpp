/*
 * Holds the fixed table of file types and turns a choice from it into the search filter.
 * Containers are added to or removed from a SelectedTypes map, BuildSearchFilter writes that map
 * out as "*.ext" pieces joined by "|", and WildcardToPattern rewrites such a filter for the
 * engines. BuildCategoryFilter does the adding and writing out for categories given by name. The
 * map stores pointers into the table, which is built once and not changed afterwards, so they stay
 * valid while the program runs.
 */
#include "jobs/FileTypeCatalogue.h"

#include <fmt/format.h>

#include <set>

#include "platform/Text.h"
#include "scanlog/FileCategories.h"

namespace sl {

const std::vector<FileTypeContainer>& FileTypeCatalogue() {
    // Extensions are written in lower case and without a dot, because lookups fold only the
    // caller's text and the filter adds "*." itself. An extension may occur more than once: "rm"
    // stands under audio and under video, and when both are added in page order the map keeps one
    // "rm" entry, which names the video option.
    static const std::vector<FileTypeContainer> catalogue = {
        {"FileTypePhoto", "Photo File Type", "OptPhotoFile", {
            {"Bitmap (.bmp)", "bmp", "bmp"},
            {"Gif Graphics Files (.gif)", "gif", "gif"},
            {"JPG/JPEG (.jpg .jpeg)", "jpg|jpeg", "jpg"},
            {"PNG Graphics Files (.png)", "png", "png"},
            {"Adobe Photoshop (.psd)", "psd", "psd"},
            {"TIFF Graphics Files (.tif .tiff)", "tif|tiff", "tif"},
            {"Paintbrush Files (.pcx .scr)", "pcx|scr", "photo_default"},
            {"ICON File (.ico)", "ico", "ico"},
            {"Nikon (.nef)", "nef", "nikon"},
            {"Nikon (.nrw)", "nrw", "nikon"},
            {"Canon (.crw)", "crw", "canon"},
            {"Canon (.cr2)", "cr2", "canon"},
            {"Sony (.sr2)", "sr2", "sony"},
            {"Sony (.arw)", "arw", "sony"},
            {"Sony (.srf)", "srf", "sony"},
            {"DJVU Files (.djvu)", "djvu", "sony"},
            {"PGM Files (.pgm)", "pgm", "sony"},
            {"Kodak (.k25)", "k25", "kodak"},
            {"Kodak (.kdc)", "kdc", "kodak"},
            {"Kodak (.dcr)", "dcr", "kodak"},
            {"Fuji (.raf)", "raf", "fuji"},
            {"IFF Files (.iff)", "iff", "fuji"},
            {"PBM Files (.pbm)", "pbm", "fuji"},
            {"Mamiya (.mef)", "mef", "mamiya"},
            {"JP2 Files (.jp2)", "jp2", "mamiya"},
            {"Mamiya (.mos)", "mos", "mamiya"},
            {"Sigma (.x3f)", "x3f", "sigma"},
            {"Olympus (.orf)", "orf", "olympus"},
            {"EPSON (.erf)", "erf", "epson"},
            {"Adobe Indesign (.indd)", "indd", "indd"},
            {"Pentax (.pef)", "pef", "pentax"},
            {"Paint Shop Pro Image (.psp)", "psp", "psp"},
            {"Minolta (.mrw)", "mrw", "minolta"},
            {"DNG Photo Files (.dng)", "dng", "photo_default"},
            {"RAW Photo Files (.raw)", "raw", "photo_default"},
            {"Picture Files (.pct)", "pct", "photo_default"},
            {"TGA File (.tga)", "tga", "photo_default"},
            {"THM Files (.thm)", "thm", "thm"},
        }},
        {"FileTypeAudio", "Audio File Type", "OptAudioFile", {
            {"MP3 Files (.mp3)", "mp3", "mp3"},
            {"WAV Files (.wav)", "wav", "au"},
            {"AIFF Files (.aiff)", "aiff", "aiff"},
            {"Reason Song (.rps)", "rps", "rps"},
            {"MIDI Files (.mid .midi)", "mid|midi", "mid"},
            {"M4A M4P Files (.m4a .m4p)", "m4a|m4p", "mp3"},
            {"AU Files (.au)", "au", "au"},
            {"OGG Files(.ogg)", "ogg", "ogg"},
            {"WMA Files (.wma)", "wma", "wma"},
            {"Real Media (.rm)", "rm", "real"},
            {"Real Audio (.ra)", "ra", "real"},
            {"ACID Files(.acd)", "acd", "acid"},
            {"AMR Files (.amr)", "amr", "audio_default"},
            {"AT3 Files (.at3)", "at3", "at3"},
            {"CAFF Files (.caf)", "caf", "audio_default"},
            {"DSS Files(.dss)", "dss", "dss"},
            {"M4R Files (.m4r)", "m4r", "audio_default"},
            {"NRA Files (.nra)", "nra", "audio_default"},
            {"SND Files (.snd)", "snd", "audio_default"},
        }},
        {"FileTypeVideo", "Video File Type", "OptVideoFile", {
            {"RMVB Video Files (.rmvb)", "rmvb", "rmvb"},
            {"RM Video Files (.rm)", "rm", "rmvb"},
            {"MPEG Video Files (.mpeg)", "mpeg", "mpeg"},
            {"Quick Time Video Files (.mov)", "mov", "mov"},
            {"AVI Multimedias File (.avi)", "avi", "avi"},
            {"WMV Files (.wmv)", "wmv", "wmv"},
            {"ASF Files (.asf)", "asf", "asf"},
            {"MP4 Files (.mp4)", "mp4", "mp4"},
            {"M4V Files (.m4v)", "m4v", "mpeg"},
            {"3GP Files (.3gp)", "3gp", "mpeg"},
            {"Digital Video (.dv)", "dv", "dv"},
            {"3G2 Files (.3g2)", "3g2", "mpeg"},
            {"M4B (.m4b)", "m4b", "video_default"},
            {"Matroska Video File (.mkv)", "mkv", "video_default"},
            {"AVCHD Video File (.mts)", "mts", "video_default"},
            {"Divx Movie File (.divx)", "divx", "divx"},
            {"OGG Media Player (.ogm)", "ogm", "ogg"},
            {"MOI Video Files (.moi)", "moi", "video_default"},
            {"Video Object Files (.vob)", "vob", "vob"},
            {"AJP Files (.ajp)", "ajp", "video_default"},
            {"F4V Files (.f4v)", "f4v", "video_default"},
            {"MQV Files (.mqv)", "mqv", "mpeg"},
            {"SVI Files (.svi)", "svi", "video_default"},
            {"VID Files (.vid)", "vid", "video_default"},
            {"TOD Files (.tod)", "tod", "tod"},
            {"HDMOV Files (.hdmov)", "hdmov", "video_default"},
            {"MOD Files (.mod)", "mod", "video_default"},
            {"MXF Files (.mxf)", "mxf", "mpeg"},
            {"LRV Files (.lrv)", "lrv", "dv"},
        }},
        {"FileTypeOffice", "Office File Type", "OptOfficeFile", {
            {"DOC Files (.doc .docx)", "doc|docx", "doc"},
            {"XLS Files (.xls .xlsx)", "xls|xlsx", "xls"},
            {"PPT Files (.ppt .pptx)", "ppt|pptx", "ppt"},
            {"TXT Files (.txt)", "txt", "txt"},
            {"PDF Files (.pdf)", "pdf", "pdf"},
            {"XML Files (.xml)", "xml", "xml"},
            {"HTML Files (.html .htm)", "html|htm", "html"},
            {"CHM Files (.chm)", "chm", "chm"},
            {"ODS Files (.ods)", "ods", "ods"},
            {"OLE Files (.ole)", "ole", "office_default"},
            {"ODT Files (.odt)", "odt", "office_default"},
            {"PST Files (.pst)", "pst", "office_default"},
            {"DBX Files (.dbx)", "dbx", "office_default"},
            {"WPS Files (.wps)", "wps", "wps"},
            {"DPS Files (.dps)", "dps", "doc"},
            {"ET Files (.et)", "et", "office_default"},
            {"ONE Files (.one)", "one", "one"},
            {"MPP Files (.mpp)", "mpp", "office_default"},
            {"MDB Files (.mdb)", "mdb", "office_default"},
            {"PST Files (.pst)", "pst", "office_default"},
            {"ACCDB Files (.accdb)", "accdb", "accdb"},
        }},
        {"FileTypeZip", "Archive File Type", "OptZipFile", {
            {"ZIP Files (.zip)", "zip", "zip"},
            {"RAR Files (.rar)", "rar", "rar"},
            {"TAR Files (.tar)", "tar", "gzip"},
            {"GZIP Files (.gzip)", "gzip", "gzip"},
            {"7Z Files (.7z)", "7z", "7z"},
            {"CAB Files (.cab)", "cab", "cab"},
            {"ARJ Files (.arj)", "arj", "rar"},
            {"LZH Files (.lzh)", "lzh", "rar"},
            {"ACE Files (.ace)", "ace", "ace"},
            {"GZ Files (.gz)", "gz", "gzip"},
            {"UUE Files (.uue)", "uue", "rar"},
            {"BZ2 Files (.bz2)", "bz2", "gzip"},
            {"JAR Files (.jar)", "jar", "jar"},
            {"ISO Files (.iso)", "iso", "rar"},
        }},
        {"FileTypeOther", "Other File Type", "OptOtherFile", {
            {"Other Files (.*)", "other", "other"},
        }},
    };
    return catalogue;
}

bool CatalogueCarries(std::string_view extension) {
    // Built once, on the first call, by running the containers through AddTypeContainer, so the
    // set splits "jpg|jpeg" exactly as a selection does.
    static const std::set<std::string> carried = [] {
        std::set<std::string> all;
        for (const auto& container : FileTypeCatalogue()) {
            // The "other" in this container stands for whatever is not listed; taken as an
            // extension it would make a file ending in ".other" count as carried.
            if (container.name == "FileTypeOther") continue;
            SelectedTypes selected;
            AddTypeContainer(selected, container);
            for (const auto& [ext, option] : selected) all.insert(ext);
        }
        return all;
    }();
    // The argument comes without its dot: "JPG" is folded to "jpg" and found, while ".jpg" is not.
    return carried.count(AsciiLowerCopy(extension)) != 0;
}

// Compares names exactly, case included, and gives null for an unknown one. The pointer leads into
// the static catalogue, so the caller does not own it.
const FileTypeContainer* FindContainer(std::string_view name) {
    for (const auto& container : FileTypeCatalogue()) {
        if (container.name == name) return &container;
    }
    return nullptr;
}

namespace {

// User data split at "|"; a "|" at the very start ends the splitting.
template <typename F>
void ForEachExtension(const std::string& userData, F&& f) {
    // For "jpg|jpeg" the first bar is at 3, so "jpg" is passed on and start becomes 4; no further
    // bar is found, so the rest, "jpeg", is passed on and the loop ends. Empty user data calls f
    // not once.
    std::size_t start = 0;
    while (start < userData.size()) {
        const std::size_t bar = userData.find('|', start);
        // start moves along, so this holds for an empty piece further on too: "a||b" gives "a" and
        // then stops. A single bar at the end just brings start to the size and ends the loop.
        if (bar == start) break;
        f(userData.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

}  // namespace

// The map gets the address of the container's own option, not a copy, so the container must
// outlive the selection. Pass one from FileTypeCatalogue(), not a temporary.
void AddTypeContainer(SelectedTypes& selected, const FileTypeContainer& container) {
    for (const auto& option : container.options) {
        ForEachExtension(option.extensions, [&](const std::string& ext) { selected[ext] = &option; });
    }
}

// Erases by extension alone, without looking at which option the entry names. An extension that is
// not in the map is passed over, so removing a container twice does no harm.
void RemoveTypeContainer(SelectedTypes& selected, const FileTypeContainer& container) {
    for (const auto& option : container.options) {
        ForEachExtension(option.extensions, [&](const std::string& ext) { selected.erase(ext); });
    }
}

std::string BuildSearchFilter(const SelectedTypes& selected) {
    // An empty selection means no restriction to chosen types, not a search for nothing.
    if (selected.empty()) return AllCategoryExtensions();
    std::string filter;
    // The map keeps the extensions sorted and unique, so the order of choosing does not show:
    // "jpg" and then "jpeg" give "*.jpeg|*.jpg".
    for (const auto& [extension, option] : selected) {
        if (!filter.empty()) filter += "|";
        filter += "*." + extension;
    }
    return filter;
}

// Goes through the filter one character at a time: "*.jpg|*.png" becomes ".\.jpg|.\.png". The "|"
// is copied as it is and so goes on separating the alternatives.
std::string WildcardToPattern(std::string_view filter) {
    std::string out;
    // No character gives more than two, so the output does not outgrow this reservation.
    out.reserve(filter.size() * 2);
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (c == '*') {
            // The test for i == 0 keeps filter[i - 1] inside the text. After a backslash, which
            // the last branch has already copied, the star adds nothing.
            if (i == 0 || filter[i - 1] != '\\') out.push_back('.');
        } else if (std::string_view(".^$+?{}[]").find(c) != std::string_view::npos) {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool BuildCategoryFilter(const std::vector<std::string>& categories, std::string* filter, std::string* error) {
    static const std::map<std::string, std::string> kContainers = {
        {"photo", "FileTypePhoto"},     {"audio", "FileTypeAudio"}, {"video", "FileTypeVideo"},
        {"document", "FileTypeOffice"}, {"archive", "FileTypeZip"}, {"other", "FileTypeOther"}};
    static const std::vector<std::string> kAll = {"photo", "audio", "video", "document", "archive", "other"};
    SelectedTypes selected;
    // Both choices are existing const vectors, so the loop refers to one of them without a copy.
    // Naming a category twice, or in another order, gives the same filter, as the map sorts and
    // merges the extensions.
    for (const std::string& name : categories.empty() ? kAll : categories) {
        const auto it = kContainers.find(AsciiLowerCopy(name));
        if (it == kContainers.end()) {
            *error = fmt::format("unknown type '{}': use photo, audio, video, document, archive or other", name);
            // Returns before *filter is touched, so the caller's old filter stays; names that were
            // accepted before the unknown one have no effect.
            return false;
        }
        // FindContainer's result is used without a test for null, so each name in kContainers must
        // match one in the catalogue exactly; rename them together. Every container has at least
        // one extension, so the selection is not empty when the filter is built. "other" alone
        // gives the literal filter "*.other".
        AddTypeContainer(selected, *FindContainer(it->second));
    }
    *filter = BuildSearchFilter(selected);
    return true;
}

}  // namespace sl
