#pragma once

#include <iosfwd>
#include <string_view>

#include "shared/text/event_line.hpp"

namespace ravo {

// Where one session's event lines go: a stream (standard output, flushed
// after every line, or a session's own file) or nowhere. Each writer formats
// its line into the sink's reused buffer, so steady reporting does not
// allocate; a sink that goes nowhere is not `enabled` and the writers skip
// their work. Never raises: once the stream has failed (a reader that closed
// its pipe) later lines are dropped. One thread at a time.
class EventSink {
public:
    // Lines go nowhere.
    EventSink() noexcept = default;
    // Lines go to `stream`, which must outlive the sink; flushed after each
    // line when it is std::cout.
    explicit EventSink(std::ostream& stream) noexcept;
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    bool enabled() const noexcept { return stream_ != nullptr; }

    // Starts a line in the reused buffer; null when the sink is not enabled.
    EventLine* begin(std::string_view event);
    // Writes the line begun last.
    void emit();

private:
    std::ostream* stream_ = nullptr;
    EventLine line_;
};

// The client's sink: standard output. Main thread only.
EventSink& standard_output_events();

} // namespace ravo
