#pragma once

#include <string>
#include <string_view>

namespace ravo {

// The readable explanation of a Reject's detail ("key=value;key=value").
// Knows "missing", "host" and "allowed"; any other detail is returned as is.
std::string rejection_text(std::string_view detail);

// The value of `key` in a detail: only the first "key=" is looked at, and
// only when it starts the detail or follows a ";". Empty when absent.
std::string_view detail_value(std::string_view detail, std::string_view key);

} // namespace ravo
