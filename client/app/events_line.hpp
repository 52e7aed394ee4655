#pragma once

#include <string_view>

#include "shared/text/event_line.hpp"

namespace ravo {

// Writes one whole line to standard output and flushes it. Never raises:
// once standard output has failed (a reader that closed its pipe) the stream
// stays failed and later lines are dropped.
void write_event_line(std::string_view line);

} // namespace ravo
