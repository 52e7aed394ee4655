#include "server/ops/event_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>

#include "shared/platform/clock.hpp"
#include "shared/text/utf8.hpp"

namespace ravo::server {
namespace {

constexpr std::uint64_t report_interval_ms = 1000;
// Addresses the per-address table's sweep looks at per turn of the loop.
constexpr std::size_t sweep_per_flush = 64;
constexpr std::uint64_t final_drain_ms = 1000;
// Room kept beside a line: its time member and the count of dropped lines.
constexpr std::size_t line_room = 128;

// The "time" member as inserted right after the event name.
constexpr std::string_view time_key = ",\"time\":\"";

// Where the "time" member goes: right after {"event":"NAME".
std::size_t after_event_name(std::string_view line) {
    const std::size_t close = line.find('"', 10);
    return close == std::string_view::npos ? line.size() : close + 1;
}

} // namespace

EventLog::EventLog(std::FILE* out) : EventLog(out, EventLogSettings{}) {}

EventLog::EventLog(std::FILE* out, const EventLogSettings& settings)
    : settings_(settings),
      limiter_(settings.address_per_second, settings.address_burst),
      all_peers_{static_cast<double>(settings.lines_per_second), steady_now()} {
    report_ms_ = all_peers_.last_ms;
    fd_ = out != nullptr ? ::fileno(out) : -1;
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        failed_ = true;
        return;
    }
    // A pipe or a socket can fill up while its reader sleeps; files and
    // terminals take what is written.
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) {
            restore_flags_ = flags;
        }
    }
    buffer_.reserve(4096);
}

EventLog::~EventLog() {
    // What the reader has not taken yet gets a short while, so that the
    // last lines of a stopping server are not lost to a slow reader; a
    // reader that never reads does not hold the server up.
    drain_until(0, final_drain_ms);
    if (restore_flags_ >= 0) {
        ::fcntl(fd_, F_SETFL, restore_flags_);
    }
}

void EventLog::drain_until(std::size_t target, std::uint64_t limit_ms) {
    // The real clock: a test's stand-in for now_ms may stand still.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    drain();
    while (!failed_ && buffered_bytes() > target) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{fd_, POLLOUT, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()));
        drain();
    }
}

void EventLog::write_last(EventLine& line) {
    report_suppressed(steady_now(), true);  // what is held back is told before the end
    const std::size_t room = line.finish().size() + 2 * line_room;
    if (settings_.buffer_bytes > room) {
        drain_until(settings_.buffer_bytes - room, final_drain_ms);
    }
    write(line);
}

std::uint64_t EventLog::steady_now() const {
    return settings_.steady_ms != nullptr ? settings_.steady_ms() : now_ms();
}

void EventLog::append_timed(std::string_view line) {
    const std::size_t split = after_event_name(line);
    buffer_.append(line.substr(0, split));
    buffer_ += time_key;
    time_.append(buffer_, settings_.wall_ms());
    buffer_ += '"';
    // Escaping leaves only a peer's bytes above 0x7F in the line.
    if (is_valid_utf8(line.substr(split))) {
        buffer_.append(line.substr(split));
    } else {
        append_valid_utf8(buffer_, line.substr(split));
    }
}

void EventLog::append_dropped_count() {
    EventLine line("dropped_events");
    line.number("count", dropped_);
    append_timed(line.finish());
    dropped_ = 0;
}

bool EventLog::enqueue(std::string_view line) {
    if (failed_) {
        return false;
    }
    // Room for the line and its time; the count of dropped lines always fits.
    if (buffered_bytes() + line.size() + line_room > settings_.buffer_bytes) {
        ++dropped_;
        ++dropped_total_;
        return false;
    }
    if (dropped_ > 0) {
        append_dropped_count();
    }
    append_timed(line);
    return true;
}

void EventLog::write(EventLine& line) {
    if (enqueue(line.finish())) {
        drain();
    }
}

void EventLog::write(EventLine& line, std::string_view address, EventKind kind) {
    const std::uint64_t now = steady_now();
    if (!limiter_.admit(address, now) ||
        !all_peers_.take(now, settings_.lines_per_second, settings_.lines_per_second)) {
        ++suppressed_[static_cast<std::size_t>(kind)];
        ++suppressed_total_;
        any_suppressed_ = true;
        return;
    }
    write(line);
}

void EventLog::report_suppressed(std::uint64_t now, bool now_or_never) {
    if (!now_or_never && now - std::min(now, report_ms_) < report_interval_ms) {
        return;
    }
    report_ms_ = now;
    if (!any_suppressed_) {
        return;
    }
    std::uint64_t count = 0;
    for (const std::uint64_t n : suppressed_) {
        count += n;
    }
    EventLine line("suppressed_events");
    line.number("count", count)
        .number("connections", suppressed_[static_cast<std::size_t>(EventKind::connection)])
        .number("logins", suppressed_[static_cast<std::size_t>(EventKind::login)])
        .number("commands", suppressed_[static_cast<std::size_t>(EventKind::command)])
        .number("queries", suppressed_[static_cast<std::size_t>(EventKind::status)])
        .number("failures", suppressed_[static_cast<std::size_t>(EventKind::failure)]);
    enqueue(line.finish());
    std::fill(std::begin(suppressed_), std::end(suppressed_), 0);
    any_suppressed_ = false;
}

void EventLog::flush() {
    const std::uint64_t now = steady_now();
    report_suppressed(now, false);
    limiter_.sweep(now, sweep_per_flush);
    drain();
}

void EventLog::drain() {
    while (!failed_ && sent_ < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + sent_, buffer_.size() - sent_);
        if (written > 0) {
            sent_ += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        failed_ = true;  // the reader has gone, or the file cannot grow
        buffer_.clear();
        sent_ = 0;
    }
    if (sent_ == buffer_.size()) {
        buffer_.clear();
        sent_ = 0;
        if (dropped_ > 0 && !failed_) {
            // Output moved again after lines were dropped: say how many.
            append_dropped_count();
            drain();
        }
    } else if (sent_ > buffer_.size() / 2) {
        buffer_.erase(0, sent_);
        sent_ = 0;
    }
}

} // namespace ravo::server
