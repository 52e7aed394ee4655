/*
 * Writes and flushes one line at a time; after a stream error, further lines are discarded.
 */
#include "server/event_log.hpp"

#include <cstdio>

namespace ravo::server {

void EventLog::write(EventLine& line) {
    const std::string_view text = line.finish();
    if (std::ferror(out_) != 0) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

} // namespace ravo::server
