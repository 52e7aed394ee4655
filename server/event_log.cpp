#include "server/event_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "shared/platform/clock.hpp"
#include "shared/text/utf8.hpp"

namespace ravo::server {
namespace {

constexpr std::size_t max_tracked_addresses = 65536;
constexpr std::uint64_t sweep_interval_ms = 1000;
constexpr std::uint64_t final_drain_ms = 1000;

// The "time" member as inserted right after the event name.
constexpr std::string_view time_key = ",\"time\":\"";

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

void put_digits(char*& out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += width;
}

// "YYYY-MM-DDTHH:MM:SS" of a second since the epoch, into `out` (20 bytes
// with the terminating zero).
void format_second(std::int64_t second, char* out) {
    const std::time_t t = static_cast<std::time_t>(second);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    put_digits(out, parts.tm_year + 1900, 4);
    *out++ = '-';
    put_digits(out, parts.tm_mon + 1, 2);
    *out++ = '-';
    put_digits(out, parts.tm_mday, 2);
    *out++ = 'T';
    put_digits(out, parts.tm_hour, 2);
    *out++ = ':';
    put_digits(out, parts.tm_min, 2);
    *out++ = ':';
    put_digits(out, parts.tm_sec, 2);
    *out = '\0';
}

void append_millis(std::string& out, std::int64_t millis) {
    out += '.';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    out += 'Z';
}

// Where the "time" member goes: right after {"event":"NAME".
std::size_t after_event_name(std::string_view line) {
    const std::size_t close = line.find('"', 10);
    return close == std::string_view::npos ? line.size() : close + 1;
}

} // namespace

std::string utc_time_text(std::int64_t unix_ms) {
    char second[24];
    format_second(floor_div(unix_ms, 1000), second);
    std::string text = second;
    append_millis(text, unix_ms - floor_div(unix_ms, 1000) * 1000);
    return text;
}

std::int64_t wall_clock_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

EventLog::EventLog(std::FILE* out) : EventLog(out, EventLogSettings{}) {}

EventLog::EventLog(std::FILE* out, const EventLogSettings& settings) : settings_(settings) {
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
    // The real clock: a test's stand-in for now_ms may stand still.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(final_drain_ms);
    while (!failed_ && buffered_bytes() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{fd_, POLLOUT, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()));
        drain();
    }
    if (restore_flags_ >= 0) {
        ::fcntl(fd_, F_SETFL, restore_flags_);
    }
}

std::uint64_t EventLog::steady_now() const {
    return settings_.steady_ms != nullptr ? settings_.steady_ms() : now_ms();
}

void EventLog::append_timed(std::string_view line) {
    const std::int64_t unix_ms = settings_.wall_ms();
    const std::int64_t second = floor_div(unix_ms, 1000);
    if (second != time_second_) {
        time_second_ = second;
        format_second(second, time_prefix_);
    }
    const std::size_t split = after_event_name(line);
    buffer_.append(line.substr(0, split));
    buffer_ += time_key;
    buffer_ += time_prefix_;
    append_millis(buffer_, unix_ms - second * 1000);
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
    if (buffered_bytes() + line.size() + 40 > settings_.buffer_bytes) {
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

void EventLog::write(EventLine& line, std::string_view address) {
    const std::uint64_t now = steady_now();
    if (!admit(address, now)) {
        return;
    }
    write(line);
}

bool EventLog::admit(std::string_view address, std::uint64_t now) {
    if (addresses_.size() >= max_tracked_addresses) {
        report_suppressed(now, false);
    }
    auto found = addresses_.find(std::string(address));
    if (found == addresses_.end()) {
        if (addresses_.size() >= max_tracked_addresses) {
            return true;  // every bucket busy: no limit rather than no memory bound
        }
        found = addresses_.emplace(std::string(address), AddressBucket{}).first;
        found->second.tokens = settings_.address_burst;
        found->second.last_ms = now;
    }
    AddressBucket& bucket = found->second;
    if (now > bucket.last_ms) {
        bucket.tokens = std::min<double>(settings_.address_burst,
                                         bucket.tokens + static_cast<double>(now - bucket.last_ms) *
                                                             settings_.address_per_second / 1000.0);
        bucket.last_ms = now;
    }
    if (bucket.tokens < 1.0) {
        ++bucket.suppressed;
        return false;
    }
    bucket.tokens -= 1.0;
    if (bucket.suppressed > 0) {
        EventLine line("suppressed_events");
        line.text("address", address).number("count", bucket.suppressed);
        bucket.suppressed = 0;
        enqueue(line.finish());
    }
    return true;
}

// Reports the held-back lines of addresses that may write again and forgets
// addresses whose bucket is full (forgetting them changes nothing). With
// `all` every held-back count is reported.
void EventLog::report_suppressed(std::uint64_t now, bool all) {
    last_sweep_ms_ = now;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        AddressBucket& bucket = it->second;
        const double refilled = std::min<double>(
            settings_.address_burst,
            bucket.tokens + static_cast<double>(now - std::min(now, bucket.last_ms)) *
                                settings_.address_per_second / 1000.0);
        if (bucket.suppressed > 0 && (all || refilled >= 1.0)) {
            EventLine line("suppressed_events");
            line.text("address", it->first).number("count", bucket.suppressed);
            bucket.suppressed = 0;
            enqueue(line.finish());
        }
        if (bucket.suppressed == 0 && refilled >= settings_.address_burst) {
            it = addresses_.erase(it);
        } else {
            ++it;
        }
    }
}

void EventLog::flush() {
    const std::uint64_t now = steady_now();
    if (!addresses_.empty() && now - std::min(now, last_sweep_ms_) >= sweep_interval_ms) {
        report_suppressed(now, false);
    }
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
