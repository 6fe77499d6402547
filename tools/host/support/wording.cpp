/*
 * Builds short English phrases for numbers; sizeText() falls back on counted() for sizes that are
 * not whole units.
 */
#include "host/support/wording.h"

#include <cstdio>

namespace dorvelnix::host {

std::string counted(long long count, const char *singular, const char *plural) {
    // Only 1 takes the singular, so 0 gives the plural.
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string seconds(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
        text += fraction;
        // Drops padding zeros: 250 ms gives "0.250", then "0.25". The remainder is not zero, so
        // the loop stops at a digit before the point.
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text + " s";
}

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kKibibyte = 1024;
    constexpr std::size_t kMebibyte = kKibibyte * kKibibyte;
    // The lower bound keeps 0 from becoming "0 MiB"; 1536 is no whole KiB and stays "1536 bytes".
    if (bytes >= kMebibyte && bytes % kMebibyte == 0) {
        return std::to_string(bytes / kMebibyte) + " MiB";
    }
    if (bytes >= kKibibyte && bytes % kKibibyte == 0) {
        return std::to_string(bytes / kKibibyte) + " KiB";
    }
    return counted(static_cast<long long>(bytes), "byte", "bytes");
}

}  // namespace dorvelnix::host
