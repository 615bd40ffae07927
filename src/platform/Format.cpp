/*
 * Turns byte counts and seconds into short English texts, testing the largest unit first and
 * dropping to plain bytes or seconds.
 */
#include "platform/Format.h"

#include <fmt/format.h>

namespace sl {

std::string SizeText(std::int64_t n) {
    const double value = static_cast<double>(n);
    // The unit is chosen before rounding, so 1048575 reads "1024.00 KB".
    if (n >= (std::int64_t{1} << 40)) return fmt::format("{:.2f} TB", value / static_cast<double>(std::int64_t{1} << 40));
    if (n >= (std::int64_t{1} << 30)) return fmt::format("{:.2f} GB", value / static_cast<double>(1 << 30));
    if (n >= (std::int64_t{1} << 20)) return fmt::format("{:.2f} MB", value / static_cast<double>(1 << 20));
    if (n >= 1024) return fmt::format("{:.2f} KB", value / 1024.0);
    return fmt::format("{} Bytes", n);
}

std::string DurationText(int s) {
    // Leftover seconds are dropped here: 3725 gives "1 Hour 2 Min".
    if (s >= 3600) return fmt::format("{} Hour {} Min", s / 3600, s % 3600 / 60);
    if (s >= 60) return fmt::format("{} Min {} Sec", s / 60, s % 60);
    return fmt::format("{} Sec", s);
}

}  // namespace sl
