/*
 * Builds the status JSON by hand in a fixed key order; only the name goes through json_escape,
 * since the other values are plain digits.
 */
#include "server/session/status_service.hpp"

#include "shared/text/json_escape.hpp"

namespace ravo::server {

std::string status_text(std::string_view name, std::uint32_t tick_rate, std::uint64_t uptime_ms) {
    std::string text = "{\"name\":\"";
    text += json_escape(name);
    text += "\",\"tick_rate\":";
    text += std::to_string(tick_rate);
    text += ",\"uptime_ms\":";
    text += std::to_string(uptime_ms);
    text += '}';
    return text;
}

} // namespace ravo::server
