#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo::server {

// The status object of a StatusReply: {"name":...,"tick_rate":N,"uptime_ms":N}.
std::string status_text(std::string_view name, std::uint32_t tick_rate, std::uint64_t uptime_ms);

} // namespace ravo::server
