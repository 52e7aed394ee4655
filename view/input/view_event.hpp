#pragma once

// One line of a ravo-client event stream, read into a flat record.

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo::view {

enum class EventKind {
    status,
    adapter,
    rejected,
    active,
    tls,
    sent,
    login,
    result,
    notice,
    rtt,
    rtt_lost,
    world_lost,
    world_ready,
    local_pose,
    remote,
    vehicle,
    leaving,
    stopped,
};

// What became of one line.
enum class LineStatus {
    event,          // a known event with every member the viewer needs
    not_json,       // not a JSON object
    unknown_event,  // a JSON object without a known "event" name
    incomplete,     // a known event lacking a member the viewer needs, or of the wrong type
};

// The members the viewer uses, whatever the event; members an event does
// not carry keep their reset values. The record is reused line after line,
// so its texts keep their capacity and steady reading does not allocate.
struct ViewEvent {
    EventKind kind = EventKind::status;
    std::uint64_t entity = 0;
    std::uint64_t request = 0;
    std::uint64_t players = 0;
    std::uint64_t capacity = 0;
    std::uint64_t reason_code = 0;   // "rejected"
    std::uint64_t model_key = 0;
    std::uint64_t lost = 0;
    double x = 0;
    double y = 0;
    double heading = 0;
    double speed = 0;
    double ms = 0;                   // "rtt" ms, "status" ping_ms
    double smoothed_ms = 0;
    bool ok = false;
    bool controlled = false;
    std::string name;                // "remote" player_name
    std::string text;                // "result", "login", "notice", "rejected" text; "leaving" reason
    std::string detail;              // "rejected" detail

    void reset();
};

// Whether `v` can be a coordinate of a position: the client writes them
// from 32-bit floats, so a value beyond their range (or not finite) comes
// from no client, and would stretch the map beyond anything it can draw.
// An event with such an x or y is incomplete.
bool usable_coordinate(double v);

// Reads `line` (without its line feed) into `out`. Never raises.
LineStatus parse_event_line(std::string_view line, ViewEvent& out);

} // namespace ravo::view
