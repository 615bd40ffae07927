#pragma once
// The categories found files are shown, filtered and copied out by, and the
// extensions previewed through a document converter. The lists are kept
// exactly as they stand: searches match substrings of them.

#include <string>
#include <string_view>

namespace sl {

inline constexpr std::string_view PhotoExtensions =
    "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.nef|*.nrw|*.crw|*.cr2|*.sr2|*.arw|"
    "*.srf|*.djvu|*.divu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.mef|*.jp2|*.mos|*.x3f|*.orf|*.erf|*.indd|*.pef|"
    "*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga|*.thm";
inline constexpr std::string_view AudioExtensions =
    "*.mp3|*.wav|*.ape|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|*.amr|*.at3|*.caf|"
    "*.dss|*.m4r|*.nra|*.snd";
inline constexpr std::string_view VideoExtensions =
    "*.rmvb|*.rm|*.mpeg|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.m4v|*.3gp|*.dv|*.3g2|*.m4b|*.mkv|"
    "*.mts|*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|*.hdmov|*.mod|*.mxf|*.lrv";
inline constexpr std::string_view DocumentExtensions =
    "*.doc|*.xls|*.ppt|*.odt|*.ods|*.pdf|*.docx|*.xlsx|*.pptx|*.ole|*.txt|*.xml|*.chm|*.htm|*.html|*.pst|*.dbx|"
    "*.wps|*.dps|*.et|*.one|*.mpp|*.mdb|*.accdb";
inline constexpr std::string_view ArchiveExtensions =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";
inline constexpr std::string_view PreviewableExtensions =
    "*.pdf|*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt|*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp|"
    "*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg|*.zip|*.rar|*.gzip|*.tar|"
    "*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

enum class FileCategory { kPhoto, kAudio, kVideo, kDocument, kArchive, kOther };

// The five lists joined with "|" in the order photo, audio, video, document, archive.
const std::string& AllCategoryExtensions();

// The list of a category ("" for Other).
std::string_view CategoryExtensions(FileCategory category);

// "photo", "audio", "video", "document", "archive", "others".
const char* CategoryFolderName(FileCategory category);

// The text after the last "." of a name; empty when it has none.
std::string_view ExtensionOf(std::string_view name);

// Whether a list holds the item "*.<extension>" (lower-cased, whole items).
bool ListHasExtension(std::string_view list, std::string_view extension);

// The first category whose list holds the name's lower-cased extension.
FileCategory CategoryOfName(std::string_view name);

}  // namespace sl
