#pragma once

#include <iosfwd>
#include <string_view>

#include "shared/text/event_line.hpp"

namespace ravo {

// Writes one whole line to this thread's event stream (standard output
// unless RedirectEvents changed it) and flushes it when the stream is
// standard output. Never raises: once the stream has failed (a reader that
// closed its pipe) it stays failed and later lines are dropped.
void write_event_line(std::string_view line);

// Sends this thread's event lines to `stream` (null: drop them) until the
// object is destroyed, then back to where they went before. A program with
// many sessions on one thread points the writers at one session's file while
// it works on that session.
class RedirectEvents {
public:
    explicit RedirectEvents(std::ostream* stream) noexcept;
    ~RedirectEvents();
    RedirectEvents(const RedirectEvents&) = delete;
    RedirectEvents& operator=(const RedirectEvents&) = delete;

private:
    std::ostream* previous_;
};

} // namespace ravo
