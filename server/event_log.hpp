#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "shared/text/event_line.hpp"

namespace ravo::server {

// Writes event lines to standard output (or another stream), each flushed
// as soon as it is written. A failing stream is left failed; writing an
// event never raises.
class EventLog {
public:
    explicit EventLog(std::FILE* out = stdout) : out_(out) {}

    void write(EventLine& line);

private:
    std::FILE* out_;
};

} // namespace ravo::server
