/*
 * Reads one JSON line into the flat record in a single streaming pass, without building a document
 * tree. The parser's callbacks write each accepted value straight into the record and set its bit
 * in a mask; only after the whole line is read does parse_event_line look up the event's name and
 * compare the mask with the members that event requires. The order of members in the line
 * therefore does not matter, and the record may be partly filled when the result is not a complete
 * event.
 */
#include "view/input/view_event.hpp"

#include "view/input/utf8_repair.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ravo::view {

namespace {

using json = nlohmann::json;

// The members the viewer reads; each has one bit in a seen-mask.
enum Member : unsigned {
    // The enumerator is the shift count for bit(): m_event gives 1, m_capacity gives 4, and
    // m_none, at 21, still fits a 32-bit mask.
    m_event,
    m_players,
    m_capacity,
    m_ping_ms,
    m_reason_code,
    // No key maps to this one: string() sets its bit when "reason" holds a word.
    m_reason_word,
    m_detail,
    m_text,
    m_entity,
    m_request,
    m_ok,
    m_ms,
    m_smoothed_ms,
    m_lost,
    m_x,
    m_y,
    m_heading,
    m_player_name,
    m_controlled,
    m_speed,
    m_model_key,
    // A key the viewer does not read, or no key at all; no callback sets its bit.
    m_none,
};

constexpr unsigned bit(Member m) { return 1u << m; }

struct KeyName {
    std::string_view key;
    Member member;
};

// "reason" is a number in "rejected" and a word in "leaving": it is told
// apart by its type, not by its key.
constexpr std::array<KeyName, 20> key_names{{
    {"event", m_event},
    {"players", m_players},
    {"capacity", m_capacity},
    {"ping_ms", m_ping_ms},
    {"reason", m_reason_code},
    {"detail", m_detail},
    {"text", m_text},
    {"entity", m_entity},
    {"request", m_request},
    {"ok", m_ok},
    {"ms", m_ms},
    {"smoothed_ms", m_smoothed_ms},
    {"lost", m_lost},
    {"x", m_x},
    {"y", m_y},
    {"heading", m_heading},
    {"player_name", m_player_name},
    {"controlled", m_controlled},
    {"speed", m_speed},
    {"model_key", m_model_key},
}};

// A known event and the mask of members it cannot do without. A member left out of the mask is
// optional: "vehicle" is complete without "model_key", which then stays 0.
struct EventName {
    std::string_view name;
    EventKind kind;
    unsigned required;
};

constexpr std::array<EventName, 18> event_names{{
    {"status", EventKind::status, bit(m_players) | bit(m_capacity) | bit(m_ping_ms)},
    {"adapter", EventKind::adapter, 0},
    {"rejected", EventKind::rejected, bit(m_reason_code) | bit(m_detail) | bit(m_text)},
    {"active", EventKind::active, bit(m_entity)},
    {"tls", EventKind::tls, 0},
    {"sent", EventKind::sent, bit(m_request) | bit(m_text)},
    {"login", EventKind::login, bit(m_request) | bit(m_ok) | bit(m_text)},
    {"result", EventKind::result, bit(m_request) | bit(m_ok) | bit(m_text)},
    {"notice", EventKind::notice, bit(m_text)},
    {"rtt", EventKind::rtt, bit(m_ms) | bit(m_smoothed_ms)},
    {"rtt_lost", EventKind::rtt_lost, bit(m_lost)},
    {"world_lost", EventKind::world_lost, 0},
    {"world_ready", EventKind::world_ready, 0},
    {"local_pose", EventKind::local_pose, bit(m_x) | bit(m_y) | bit(m_heading)},
    {"remote", EventKind::remote,
     bit(m_entity) | bit(m_x) | bit(m_y) | bit(m_player_name) | bit(m_heading)},
    {"vehicle", EventKind::vehicle,
     bit(m_entity) | bit(m_controlled) | bit(m_x) | bit(m_y) | bit(m_heading) | bit(m_speed)},
    {"leaving", EventKind::leaving, bit(m_reason_word)},
    {"stopped", EventKind::stopped, 0},
}};

Member member_of(std::string_view key) {
    for (const KeyName& k : key_names) {
        if (k.key == key) {
            return k.member;
        }
    }
    return m_none;
}

// Fills a ViewEvent from the parser's callbacks; only members of the
// outermost object count, nested objects and arrays are passed over.
class LineHandler : public nlohmann::json_sax<json> {
public:
    // Keeps a reference, so the record must outlive the handler.
    explicit LineHandler(ViewEvent& out) : out_(out) {}

    // A null sets no bit, so a required member given as null makes the event incomplete.
    bool null() override { return true; }
    bool boolean(bool value) override {
        if (depth_ == 1) {
            if (member_ == m_ok) {
                out_.ok = value;
                seen_ |= bit(m_ok);
            } else if (member_ == m_controlled) {
                out_.controlled = value;
                seen_ |= bit(m_controlled);
            }
        }
        return true;
    }
    bool number_integer(number_integer_t value) override {
        // Splits by sign: 0 and above can be a count, while a negative number can only suit a real
        // member such as x.
        if (value >= 0) {
            return unsigned_value(static_cast<std::uint64_t>(value));
        }
        return real_value(static_cast<double>(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return unsigned_value(value); }
    bool number_float(number_float_t value, const string_t&) override {
        return real_value(value);
    }
    bool string(string_t& value) override {
        if (depth_ != 1) {
            return true;
        }
        switch (member_) {
        case m_event:
            kind_name_.assign(value);
            seen_ |= bit(m_event);
            break;
        // Shares out_.text with "text" but sets its own bit, so a "rejected" whose reason is a
        // word still lacks m_reason_code and is incomplete.
        case m_reason_code:  // "reason" as a word
            out_.text.assign(value);
            seen_ |= bit(m_reason_word);
            break;
        case m_detail:
            out_.detail.assign(value);
            seen_ |= bit(m_detail);
            break;
        case m_text:
            out_.text.assign(value);
            seen_ |= bit(m_text);
            break;
        case m_player_name:
            out_.name.assign(value);
            seen_ |= bit(m_player_name);
            break;
        default:
            break;
        }
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Only a root object sets this; a line such as [1] is valid JSON but ends as not_json.
        if (depth_ == 0) {
            object_ = true;
        }
        ++depth_;
        member_ = m_none;
        return true;
    }
    // Below the outermost object each key becomes m_none, so in {"a":{"x":5}} the inner x is never
    // taken for the event's own.
    bool key(string_t& key) override {
        member_ = depth_ == 1 ? member_of(key) : m_none;
        return true;
    }
    bool end_object() override {
        --depth_;
        member_ = m_none;
        return true;
    }
    // Elements sit one level deeper, where values are ignored: "x":[1,2] leaves x unseen.
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        member_ = m_none;
        return true;
    }
    // Returning false ends the parse and makes sax_parse fail; values stored before the error stay
    // in the record.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool object() const { return object_; }
    unsigned seen() const { return seen_; }
    const std::string& kind_name() const { return kind_name_; }

private:
    // Counts and keys are stored as whole 64-bit numbers, without a detour through double. Other
    // members go on to real_value, so "x":12 is read as 12.0.
    bool unsigned_value(std::uint64_t value) {
        if (depth_ != 1) {
            return true;
        }
        switch (member_) {
        case m_players: out_.players = value; break;
        case m_capacity: out_.capacity = value; break;
        case m_reason_code: out_.reason_code = value; break;
        case m_entity: out_.entity = value; break;
        case m_request: out_.request = value; break;
        case m_lost: out_.lost = value; break;
        case m_model_key: out_.model_key = value; break;
        // Shares out_.ms with "ms"; no event requires both.
        case m_ping_ms: out_.ms = static_cast<double>(value); break;
        default: return real_value(static_cast<double>(value));
        }
        seen_ |= bit(member_);
        return true;
    }
    bool real_value(double value) {
        if (depth_ != 1) {
            return true;
        }
        switch (member_) {
        case m_ms: out_.ms = value; break;
        case m_smoothed_ms: out_.smoothed_ms = value; break;
        case m_x:
        case m_y:
            // An unusable coordinate stays unseen: the event is incomplete.
            if (!usable_coordinate(value)) {
                return true;
            }
            (member_ == m_x ? out_.x : out_.y) = value;
            break;
        case m_heading: out_.heading = value; break;
        case m_speed: out_.speed = value; break;
        default: return true;  // a negative or fractional count is not a count
        }
        // Reached only after a value was stored; the refusing paths return earlier and leave the
        // bit unset.
        seen_ |= bit(member_);
        return true;
    }

    ViewEvent& out_;
    // Open objects and arrays: 0 before the root, 1 directly inside it, the only depth at which
    // values are stored.
    int depth_ = 0;
    bool object_ = false;
    // The key whose value comes next. It need not be cleared after a plain value, since another
    // key precedes the next one.
    Member member_ = m_none;
    unsigned seen_ = 0;
    std::string kind_name_;
};

} // namespace

// 1e39 is finite as a double but exceeds the float maximum of about 3.4e38, so it is refused.
bool usable_coordinate(double v) {
    return std::isfinite(v) && std::abs(v) <= std::numeric_limits<float>::max();
}

// Must cover every field: the record is reused, so a field missed here would carry its value into
// the next event.
void ViewEvent::reset() {
    kind = EventKind::status;
    entity = request = players = capacity = reason_code = model_key = lost = 0;
    x = y = heading = speed = ms = smoothed_ms = 0;
    ok = controlled = false;
    name.clear();
    text.clear();
    detail.clear();
}

// The record is reset even for a line that is then refused, so callers must check the status
// before kind: after not_json or unknown_event it reads status.
LineStatus parse_event_line(std::string_view line, ViewEvent& out) {
    out.reset();
    // Bytes that are not UTF-8 become '?' first: the JSON reader would
    // refuse the whole line for one odd byte in a player name.
    thread_local std::string repaired;
    // Plain ASCII lines skip the copy. Otherwise `line` then views the thread's buffer, which is
    // overwritten by the next such line; the handler copies what it keeps.
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        repair_utf8(line, repaired);
        line = repaired;
    }
    LineHandler handler(out);
    if (!json::sax_parse(line, &handler) || !handler.object()) {
        return LineStatus::not_json;
    }
    // An "event" that is not a string sets no bit and ends here too.
    if ((handler.seen() & bit(m_event)) == 0) {
        return LineStatus::unknown_event;
    }
    for (const EventName& e : event_names) {
        if (e.name == handler.kind_name()) {
            out.kind = e.kind;
            // An "rtt" with ms but no smoothed_ms has one of its two required bits, so it is
            // incomplete, with kind already set. Extra members do no harm.
            return (handler.seen() & e.required) == e.required ? LineStatus::event
                                                               : LineStatus::incomplete;
        }
    }
    return LineStatus::unknown_event;
}

} // namespace ravo::view
