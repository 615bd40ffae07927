#pragma once
// The kinds of file the recognisers name. The numbers are stable: they index
// the signature table's codes and pick a carved file's extension.

#include <cstdint>

namespace sl {

enum class FileType : std::uint8_t {
    Doc = 0,
    Docx = 1,
    Ole = 2,
    Xls = 3,
    Xlsx = 4,
    Ppt = 5,
    Pptx = 6,
    Mso07 = 7,
    Pdf = 8,
    Ghost = 9,
    Jpeg = 10,
    Mp2 = 11,
    Mp3 = 12,
    Midi = 13,
    Mmf = 14,
    Mpeg = 15,
    ThreeGp = 16,
    Mov = 17,
    Mp4 = 18,
    Mkv = 19,
    Ts = 20,
    Wav = 21,
    Avi = 22,
    RealMedia = 23,
    Asf = 24,
    Ape = 25,
    Swf = 26,
    Flv = 27,
    Psd = 28,
    Bmp = 29,
    Png = 30,
    Gif = 31,
    Tiff = 32,
    Cab = 33,
    SevenZip = 34,
    Zip = 35,
    Gzip = 36,
    Rar = 37,
    Pst = 38,
    Sqlite = 39,
    Dbx = 40,
    Exe = 41,
    Dll = 42,
    Sys = 43,
    Fla = 44,
    Ttf = 45,
    Ico = 46,
    M2ts = 47,
    Mxf = 48,
    NotRecognised = 49,
};

inline constexpr FileType kNotRecognised = FileType::NotRecognised;

}  // namespace sl
