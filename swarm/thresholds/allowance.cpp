/*
 * Reads and writes the allowed number of failures, either a count or a percentage. A percentage is
 * held as whole hundredths, so 0.25% is 25 and no floating point is involved; parse_allowance()
 * builds that form, allowed() applies it to a total and text() turns it back.
 */
#include "swarm/thresholds/allowance.hpp"

#include <stdexcept>

namespace ravo::swarm {

namespace {

constexpr std::uint64_t hundredths_per_whole = 10000;  // of a percent, 100 %

bool digits_only(std::string_view text) {
    // Nine digits at most keep digits_value(), and the multiplication by 100 for a percentage, far
    // from overflowing.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::uint64_t digits_value(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

[[noreturn]] void refuse() {
    throw std::runtime_error("not an allowance");
}

} // namespace

std::uint64_t Allowance::allowed(std::uint64_t total) const noexcept {
    // 25 hundredths of 1000 tries is 1000 * 25 / 10000, which is 2 after rounding down.
    if (!percent) {
        return value;
    }
    // total is at most a few million: the product fits.
    return total * value / hundredths_per_whole;
}

std::string Allowance::text() const {
    if (!percent) {
        return std::to_string(value);
    }
    std::string out = std::to_string(value / 100);
    const std::uint64_t fraction = value % 100;
    if (fraction != 0) {
        out += '.';
        out += static_cast<char>('0' + fraction / 10);
        // A trailing zero is dropped: 150 gives 1.5%, 205 gives 2.05%.
        if (fraction % 10 != 0) {
            out += static_cast<char>('0' + fraction % 10);
        }
    }
    return out + "%";
}

Allowance parse_allowance(std::string_view text, std::uint64_t max_count) {
    Allowance allowance;
    if (!text.ends_with('%')) {
        if (!digits_only(text)) {
            refuse();
        }
        allowance.value = digits_value(text);
        if (allowance.value > max_count) {
            refuse();
        }
        return allowance;
    }
    text.remove_suffix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (!digits_only(whole) || (point != std::string_view::npos &&
                                (fraction.size() > 2 || !digits_only(fraction)))) {
        refuse();
    }
    // Without a point the fraction is empty and counts as 0. One digit stands for tenths: 1.5%
    // gives 5 * 10 and so 150, while 1.05% gives 5 and so 105.
    std::uint64_t hundredths = digits_value(fraction);
    if (fraction.size() == 1) {
        hundredths *= 10;
    }
    allowance.value = digits_value(whole) * 100 + hundredths;
    allowance.percent = true;
    if (allowance.value > hundredths_per_whole) {
        refuse();
    }
    return allowance;
}

} // namespace ravo::swarm
