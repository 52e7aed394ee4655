#include "client/app/events_line.hpp"

#include <iostream>

namespace ravo {

void write_event_line(std::string_view line) {
    // A failed stream ignores both calls; its exception mask is never set by
    // this program, so neither raises.
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

} // namespace ravo
