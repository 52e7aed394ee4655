/*
 * Picks the unit by size and then the decimals by the scaled value, so that the text stays short:
 * 12500 is scaled to 12.5 and printed as "12.5 ms".
 */
#include "swarm/report/duration_text.hpp"

#include <cstdio>

namespace ravo::swarm {

std::string duration_text(std::uint64_t us) {
    char text[32];
    // Below a millisecond the count is exact, so it is printed as an integer.
    if (us < 1000) {
        std::snprintf(text, sizeof text, "%llu µs", static_cast<unsigned long long>(us));
        return text;
    }
    const bool seconds = us >= 1000000;
    const double value = static_cast<double>(us) / (seconds ? 1e6 : 1e3);
    const char* unit = seconds ? "s" : "ms";
    if (value < 10.0) {
        std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    } else if (value < 100.0) {
        std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, unit);
    }
    return text;
}

} // namespace ravo::swarm
