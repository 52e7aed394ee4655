#include "client/session/events_line.hpp"

#include <iostream>

namespace ravo {

namespace {

thread_local std::ostream* event_stream = &std::cout;

} // namespace

void write_event_line(std::string_view line) {
    // A failed stream ignores both calls; its exception mask is never set by
    // this program, so neither raises.
    std::ostream* stream = event_stream;
    if (stream == nullptr) {
        return;
    }
    stream->write(line.data(), static_cast<std::streamsize>(line.size()));
    if (stream == &std::cout) {
        stream->flush();
    }
}

RedirectEvents::RedirectEvents(std::ostream* stream) noexcept : previous_(event_stream) {
    event_stream = stream;
}

RedirectEvents::~RedirectEvents() {
    event_stream = previous_;
}

} // namespace ravo
