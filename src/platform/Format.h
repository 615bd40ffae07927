#pragma once
// Texts made from numbers the same way everywhere: sizes, durations, and
// printf-style formats taken from language files.

#include <cstdint>
#include <string>

#include <fmt/printf.h>

namespace sl {

// "%.2f TB/GB/MB/KB" by powers of 1024, else "%d Bytes".
std::string SizeText(std::int64_t bytes);

// "%d Hour %d Min", "%d Min %d Sec" or "%d Sec".
std::string DurationText(int seconds);

// A printf-style format from a language file applied to values. A format that
// does not fit the values (a translator's mistake) gives the format followed
// by the values instead of undefined behaviour.
template <typename... Args>
std::string FormatText(const std::string& format, const Args&... args) {
    try {
        return fmt::sprintf(format, args...);
    } catch (const std::exception&) {
        std::string text = format;
        ((text += " " + fmt::format("{}", args)), ...);
        return text;
    }
}

}  // namespace sl
