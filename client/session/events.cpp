/*
 * Turns session facts into event lines, one function for each kind of event. Each follows the same
 * path: sink.begin opens the line under the event's name, the members are appended in the order of
 * the calls, and sink.emit finishes and writes it. A null from begin means the sink goes nowhere,
 * and the function returns before formatting anything. The line lives in the sink's single buffer,
 * so a begun line has to be emitted before another begin on the same sink.
 */
#include "client/session/events.hpp"

#include <cmath>
#include <limits>


namespace ravo {

namespace {

// Nearest integer, halves away from zero; out-of-range values saturate.
std::int64_t rounded(double value) {
    // Just below 2^63 (about 9.223e18), so whatever passes both range checks fits in an int64 and
    // llround is defined for it. 12.5 gives 13, -12.5 gives -13, and 1e19 or infinity gives the
    // int64 maximum.
    constexpr double limit = 9.2e18;
    // Tested first because every ordered comparison with NaN is false: a NaN would pass both range
    // checks and reach llround, whose result for it is unspecified.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return std::llround(value);
}

// Shared body of the "login" and "result" events, which differ only in their name. A member added
// or moved here changes both lines.
void write_result_like(EventSink& sink, std::string_view event, std::uint64_t request, bool ok,
                       std::string_view text) {
    EventLine* const begun = sink.begin(event);
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("request", request);
    out.flag("ok", ok);
    out.text("text", text);
    sink.emit();
}

} // namespace

void write_status_event(EventSink& sink, std::uint64_t players, std::uint64_t capacity,
                        std::uint64_t ping_ms, bool secure, std::string_view peer_pin,
                        std::string_view extra_members) {
    // The name passed to begin is what a reader of the stream tells events apart by, so it is part
    // of the output format.
    EventLine* const begun = sink.begin("status");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("players", players);
    out.number("capacity", capacity);
    out.number("ping_ms", ping_ms);
    out.flag("secure", secure);
    // Without a secure connection the member is left out altogether rather than written empty, so
    // readers have to accept a status line with no peer_pin. The "tls" event differs: it writes
    // the pin in either case.
    if (secure) {
        out.text("peer_pin", peer_pin);
    }
    if (!extra_members.empty()) {
        // The comma is written by hand because raw_bytes gets a ready-made run of members. Extra
        // bytes "a":1 follow the last member as ,"a":1, while an empty view must add nothing, or
        // the object would end in a stray comma.
        out.raw_bytes(",");
        out.raw_bytes(extra_members);
    }
    sink.emit();
}

void write_adapter_event(EventSink& sink, std::string_view name, std::uint64_t capabilities) {
    EventLine* const begun = sink.begin("adapter");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    // The name goes through raw_text, which suits the fixed word the adapter supplies; text that
    // comes from a server or a player uses text instead.
    out.raw_text("name", name);
    out.number("capabilities", capabilities);
    sink.emit();
}

void write_rejected_event(EventSink& sink, std::uint64_t reason, std::string_view detail,
                          std::string_view text) {
    EventLine* const begun = sink.begin("rejected");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("reason", reason);
    out.text("detail", detail);
    out.text("text", text);
    sink.emit();
}

void write_active_event(EventSink& sink, std::uint64_t session, std::uint64_t entity,
                        std::uint64_t player, std::uint64_t frame, std::uint64_t epoch,
                        bool awaiting_world, std::uint64_t join_ms) {
    EventLine* const begun = sink.begin("active");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("session", session);
    out.number("entity", entity);
    out.number("player", player);
    // Frame and epoch are quoted because a JSON reader that keeps numbers as doubles is exact only
    // up to 2^53; as strings, all 64 bits survive. The other ids on this line stay plain numbers.
    out.quoted_number("frame", frame);
    out.quoted_number("epoch", epoch);
    out.flag("awaiting_world", awaiting_world);
    out.number("join_ms", join_ms);
    sink.emit();
}

void write_tls_event(EventSink& sink, bool secure, bool verified, std::string_view peer_pin) {
    EventLine* const begun = sink.begin("tls");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.flag("secure", secure);
    out.flag("verified", verified);
    out.text("peer_pin", peer_pin);
    sink.emit();
}

void write_sent_event(EventSink& sink, std::uint64_t request, std::string_view text) {
    EventLine* const begun = sink.begin("sent");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("request", request);
    out.text("text", text);
    sink.emit();
}

// Takes no login argument, so the secret cannot slip into the stream through this call. It shares
// the "sent" name with write_sent_event, and the request number 0 tells the two apart.
void write_login_sent_event(EventSink& sink) {
    EventLine* const begun = sink.begin("sent");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("request", 0);
    out.raw_text("text", "[redacted]");
    sink.emit();
}

void write_login_event(EventSink& sink, std::uint64_t request, bool ok, std::string_view text) {
    write_result_like(sink, "login", request, ok, text);
}

void write_result_event(EventSink& sink, std::uint64_t request, bool ok, std::string_view text) {
    write_result_like(sink, "result", request, ok, text);
}

void write_notice_event(EventSink& sink, std::string_view text) {
    EventLine* const begun = sink.begin("notice");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.text("text", text);
    sink.emit();
}

void write_rtt_event(EventSink& sink, double last_rtt_ms, double smoothed_rtt_ms,
                     std::uint32_t samples, std::uint32_t lost) {
    EventLine* const begun = sink.begin("rtt");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    // Signed, because rounded returns an int64. Both times are rounded separately from their own
    // doubles: 41.5 and 40.2 are written as 42 and 40.
    out.signed_number("ms", rounded(last_rtt_ms));
    out.signed_number("smoothed_ms", rounded(smoothed_rtt_ms));
    out.number("samples", samples);
    out.number("lost", lost);
    sink.emit();
}

void write_rtt_lost_event(EventSink& sink, std::uint32_t lost) {
    EventLine* const begun = sink.begin("rtt_lost");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("lost", lost);
    sink.emit();
}

void write_world_lost_event(EventSink& sink, std::uint64_t bindings) {
    EventLine* const begun = sink.begin("world_lost");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    // A count of 0 is written like any other, so the reader learns of the unload even when no
    // marker stayed bound.
    out.number("bindings", bindings);
    sink.emit();
}

void write_world_ready_event(EventSink& sink, std::uint64_t world) {
    EventLine* const begun = sink.begin("world_ready");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("world", world);
    sink.emit();
}

void write_local_pose_event(EventSink& sink, std::uint64_t sample_ms, std::uint64_t world,
                            const Pose& pose) {
    EventLine* const begun = sink.begin("local_pose");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("sample_ms", sample_ms);
    out.number("world", world);
    // The pose is written as reals, without the integer rounding that the "rtt" event applies to
    // its times.
    out.real("x", pose.x);
    out.real("y", pose.y);
    out.real("heading", pose.heading);
    sink.emit();
}

void write_remote_event(EventSink& sink, std::uint64_t entity, std::uint64_t generation,
                        std::string_view player_name, const Pose& pose, std::uint64_t frame) {
    EventLine* const begun = sink.begin("remote");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("entity", entity);
    out.number("generation", generation);
    out.real("x", pose.x);
    out.real("y", pose.y);
    // The name sits between y and z, and frame before heading. The order of these calls is the
    // order in the line, so grouping the pose members together would change the format.
    out.text("player_name", player_name);
    out.real("z", pose.z);
    out.number("frame", frame);
    out.real("heading", pose.heading);
    sink.emit();
}

void write_vehicle_event(EventSink& sink, std::uint64_t entity, std::uint64_t spawn,
                         std::uint64_t model_key, bool controlled, bool bound,
                         const VehicleState& current, std::uint64_t samples,
                         std::uint64_t latest_tick, double render_tick) {
    // Length of the velocity vector, so it has no sign and does not tell reversing from driving
    // forward: vx 3, vy 4, vz 0 gives 5. It is in the unit of the velocity components.
    const float speed = std::sqrt(current.vx * current.vx + current.vy * current.vy +
                                  current.vz * current.vz);
    EventLine* const begun = sink.begin("vehicle");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("entity", entity);
    out.quoted_number("spawn", spawn);
    out.number("model_key", model_key);
    out.flag("controlled", controlled);
    out.flag("bound", bound);
    out.real("x", current.x);
    out.real("y", current.y);
    out.real("z", current.z);
    out.real("heading", current.heading);
    out.real("pitch", current.pitch);
    out.real("roll", current.roll);
    out.real("speed", speed);
    out.number("samples", samples);
    out.number("latest_tick", latest_tick);
    // A real, unlike latest_tick, because the render position can lie between two ticks.
    out.real("render_tick", render_tick);
    sink.emit();
}

void write_leaving_event(EventSink& sink, std::string_view reason) {
    EventLine* const begun = sink.begin("leaving");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    // Written through raw_text, so callers should pass only fixed words here, not text from
    // outside.
    out.raw_text("reason", reason);
    sink.emit();
}

void write_stopped_event(EventSink& sink, std::uint64_t bindings) {
    EventLine* const begun = sink.begin("stopped");
    if (begun == nullptr) {
        return;
    }
    auto& out = *begun;
    out.number("bindings", bindings);
    sink.emit();
}

} // namespace ravo
