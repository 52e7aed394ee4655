#pragma once

#include <string_view>

#include "shared/platform/line_output.hpp"
#include "shared/text/event_line.hpp"

namespace ravo {

// Where one session's event lines go: an output (standard output, written
// unbuffered so that each line reaches the reader as soon as it is written,
// or a session's own file) or nowhere. Each writer formats its line into the
// sink's reused buffer, so steady reporting does not allocate; a sink that
// goes nowhere is not `enabled` and the writers skip their work. Never
// raises: once a write has failed (a reader that closed its pipe) later
// lines are dropped. One thread at a time.
class EventSink {
public:
    // Lines go nowhere.
    EventSink() noexcept = default;
    // Lines go to `output`, which must outlive the sink.
    explicit EventSink(LineOutput& output) noexcept;
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    bool enabled() const noexcept { return output_ != nullptr; }

    // Starts a line in the reused buffer; null when the sink is not enabled.
    EventLine* begin(std::string_view event);
    // Writes the line begun last.
    void emit();

private:
    LineOutput* output_ = nullptr;
    bool failed_ = false;
    EventLine line_;
};

// The client's sink: standard output. Main thread only.
EventSink& standard_output_events();

} // namespace ravo
