/*
 * Formats one event line at a time: begin opens the shared buffer, the caller adds members through
 * the returned pointer, and emit finishes the line even when an earlier failure bars the write.
 */
#include "client/session/event_sink.hpp"

#include "shared/platform/descriptor_output.hpp"

namespace ravo {

EventSink::EventSink(LineOutput& output) noexcept : output_(&output) {}

EventLine* EventSink::begin(std::string_view event) {
    if (output_ == nullptr) {
        return nullptr;
    }
    line_.begin(event);
    return &line_;
}

void EventSink::emit() {
    const std::string_view line = line_.finish();
    if (!failed_) {
        failed_ = !output_->write(line);
    }
}

EventSink& standard_output_events() {
    // Built before the sink that points to it, so it is also destroyed after the sink at exit.
    static DescriptorOutput output(1);
    static EventSink sink(output);
    return sink;
}

} // namespace ravo
