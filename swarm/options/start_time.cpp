/*
 * Turns the text of --start-at into a moment in Unix milliseconds and sleeps until that moment.
 * parse_start_at picks the relative or the absolute reader and then applies the same past and
 * future limits to both. Dates are converted in UTC by calendar arithmetic, so the machine's time
 * zone has no effect. wait_until follows the wall clock and gives up when stop_requested is set.
 */
#include "swarm/options/start_time.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "shared/platform/signals.hpp"
#include "shared/text/parse_number.hpp"

namespace ravo::swarm {

namespace {

constexpr UnixMs wake_interval_ms = 100;

[[noreturn]] void refuse(const std::string& value, const std::string& why) {
    throw std::runtime_error("--start-at: " + why + ", not '" + value + "'");
}

const char* const form = "a UTC time YYYY-MM-DDTHH:MM:SSZ or +Ns / +Nm from now";

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the end. For 1970-01-01 this gives
    // year 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

UnixMs parse_relative(const std::string& value) {
    // The shortest valid form has three characters, like +5s: sign, digit, unit.
    const char unit = value.size() >= 3 ? value.back() : '\0';
    if (unit != 's' && unit != 'm') {
        refuse(value, form);
    }
    std::uint32_t count = 0;
    try {
        // 86400 s and 1440 min are both 24 hours, the most start_at_ahead_ms allows.
        count = parse_number(value.substr(1, value.size() - 2), 0, unit == 's' ? 86400 : 1440);
    } catch (const std::runtime_error&) {
        refuse(value, form);
    }
    return static_cast<UnixMs>(count) * (unit == 's' ? 1000 : 60000);
}

UnixMs parse_absolute(const std::string& value) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (value.size() != 20 || value[4] != '-' || value[7] != '-' || value[10] != 'T' || value[13] != ':' ||
        value[16] != ':' || value[19] != 'Z') {
        refuse(value, form);
    }
    const auto field = [&](std::size_t at, std::size_t length, std::uint32_t min, std::uint32_t max) {
        try {
            return parse_number(value.substr(at, length), min, max);
        } catch (const std::runtime_error&) {
            refuse(value, form);
        }
    };
    const std::uint32_t year = field(0, 4, 1970, 9999);
    const std::uint32_t month = field(5, 2, 1, 12);
    const std::uint32_t day = field(8, 2, 1, 31);
    const std::uint32_t hour = field(11, 2, 0, 23);
    const std::uint32_t minute = field(14, 2, 0, 59);
    const std::uint32_t second = field(17, 2, 0, 59);
    // The field ranges alone let 2023-02-29 through. The month is known to be 1 to 12 here, as the
    // table lookup needs.
    if (day > days_in_month(year, month)) {
        refuse(value, form);
    }
    const std::int64_t days = days_from_civil(year, month, day);
    return ((days * 24 + hour) * 60 + minute) * 60000 + static_cast<UnixMs>(second) * 1000;
}

} // namespace

UnixMs parse_start_at(const std::string& value, UnixMs now) {
    const UnixMs moment = !value.empty() && value.front() == '+' ? now + parse_relative(value) : parse_absolute(value);
    // Both limits are inclusive: a moment exactly 60 s past is accepted.
    if (moment < now - start_at_late_ms) {
        refuse(value, "more than " + std::to_string(start_at_late_ms / 1000) + " s in the past (now " +
                          utc_text(now) + ")");
    }
    if (moment > now + start_at_ahead_ms) {
        refuse(value, "more than " + std::to_string(start_at_ahead_ms / 3600000) + " h ahead (now " +
                          utc_text(now) + ")");
    }
    return moment;
}

std::string utc_text(UnixMs moment) {
    // Plain division rounds toward zero, so a negative moment is shifted first: -1 gives -1000 /
    // 1000 = -1, the second before 1970.
    const std::time_t seconds = static_cast<std::time_t>(moment >= 0 ? moment / 1000 : (moment - 999) / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

UnixMs wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool wait_until(UnixMs moment) {
    for (;;) {
        // Tested before the time, so a pending stop gives false even when the moment has passed.
        if (stop_requested.load()) {
            return false;
        }
        // Read afresh on each turn, so a clock set forward or back during the wait is followed.
        const UnixMs left = moment - wall_clock_ms();
        if (left <= 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, wake_interval_ms)));
    }
}

} // namespace ravo::swarm
