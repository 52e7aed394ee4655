#include "server/event_log.hpp"

#include <cstdio>

#include "shared/text/json_escape.hpp"

namespace ravo::server {

EventLine::EventLine(std::string_view event) {
    line_.reserve(128);
    line_ += "{\"event\":\"";
    line_ += event;
    line_ += '"';
}

void EventLine::key(std::string_view name) {
    line_ += ",\"";
    line_ += name;
    line_ += "\":";
}

EventLine& EventLine::number(std::string_view name, std::uint64_t value) {
    key(name);
    line_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::flag(std::string_view name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

EventLine& EventLine::text(std::string_view name, std::string_view value) {
    key(name);
    line_ += '"';
    append_json_escaped(line_, value);
    line_ += '"';
    return *this;
}

const std::string& EventLine::finish() {
    if (!finished_) {
        line_ += "}\n";
        finished_ = true;
    }
    return line_;
}

void EventLog::write(EventLine& line) {
    const std::string& text = line.finish();
    if (std::ferror(out_) != 0) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

} // namespace ravo::server
