#include "client/session/event_sink.hpp"

#include <iostream>

namespace ravo {

EventSink::EventSink(std::ostream& stream) noexcept : stream_(&stream) {}

EventLine* EventSink::begin(std::string_view event) {
    if (stream_ == nullptr) {
        return nullptr;
    }
    line_.begin(event);
    return &line_;
}

void EventSink::emit() {
    const std::string_view line = line_.finish();
    // A failed stream ignores both calls; its exception mask is never set by
    // this program, so neither raises.
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    if (stream_ == &std::cout) {
        stream_->flush();
    }
}

EventSink& standard_output_events() {
    static EventSink sink(std::cout);
    return sink;
}

} // namespace ravo
