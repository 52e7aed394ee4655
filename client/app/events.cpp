/*
 * Builds the program's event lines, one function for each kind of event. Each function starts a
 * line in a buffer shared by the thread, adds its members in a fixed order, and hands the finished
 * line to the writer, which flushes it. Because the buffer is shared, one event must be emitted
 * before the next is begun on the same thread. The order of the calls is the order of the members,
 * so moving a call changes the output.
 */
#include "client/app/events.hpp"

#include <cmath>
#include <limits>

#include "client/app/events_line.hpp"

namespace ravo {

namespace {

// One buffer per thread (in practice the main thread's), reused by every
// event so that steady reporting does not allocate.
EventLine& line(std::string_view event) {
    // The returned reference is to this same object every time, so a caller must not keep it past
    // its own emit.
    thread_local EventLine buffer;
    buffer.begin(event);
    return buffer;
}

void emit(EventLine& event) {
    write_event_line(event.finish());
}

// Nearest integer, halves away from zero; out-of-range values saturate.
std::int64_t rounded(double value) {
    // Just below the top of the signed 64-bit range, about 9.223e18, so what passes both tests
    // fits the result of llround. Values between the limit and the true top also become the
    // maximum.
    constexpr double limit = 9.2e18;
    // NaN compares false with both limits, so without this test it would reach llround, which has
    // no defined result for it.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // 2.5 gives 3 and -2.5 gives -3.
    return std::llround(value);
}

// Shared by the login and result events, which therefore carry the same members and differ only in
// the event's name.
void write_result_like(std::string_view event, std::uint64_t request, bool ok,
                       std::string_view text) {
    auto& out = line(event);
    out.number("request", request);
    out.flag("ok", ok);
    out.text("text", text);
    emit(out);
}

} // namespace

// `extra_members` has to hold finished members without a leading comma, as its bytes are added
// unchanged after the comma written here. When it is empty the comma is left out too, so that the
// line does not end in a stray one.
void write_status_event(std::uint64_t players, std::uint64_t capacity, std::uint64_t ping_ms,
                        bool secure, std::string_view peer_pin,
                        std::string_view extra_members) {
    auto& out = line("status");
    out.number("players", players);
    out.number("capacity", capacity);
    out.number("ping_ms", ping_ms);
    out.flag("secure", secure);
    // The pin is left out entirely on an insecure connection, so a reader must not expect the
    // member to be there.
    if (secure) {
        out.text("peer_pin", peer_pin);
    }
    if (!extra_members.empty()) {
        out.raw_bytes(",");
        out.raw_bytes(extra_members);
    }
    emit(out);
}

void write_adapter_event(std::string_view name, std::uint64_t capabilities) {
    auto& out = line("adapter");
    out.raw_text("name", name);
    out.number("capabilities", capabilities);
    emit(out);
}

void write_rejected_event(std::uint64_t reason, std::string_view detail, std::string_view text) {
    auto& out = line("rejected");
    out.number("reason", reason);
    out.text("detail", detail);
    out.text("text", text);
    emit(out);
}

// The frame and epoch go through quoted_number, unlike the other numbers here. Changing that would
// change the form in which a reader finds them.
void write_active_event(std::uint64_t session, std::uint64_t entity, std::uint64_t player,
                        std::uint64_t frame, std::uint64_t epoch, bool awaiting_world,
                        std::uint64_t join_ms) {
    auto& out = line("active");
    out.number("session", session);
    out.number("entity", entity);
    out.number("player", player);
    out.quoted_number("frame", frame);
    out.quoted_number("epoch", epoch);
    out.flag("awaiting_world", awaiting_world);
    out.number("join_ms", join_ms);
    emit(out);
}

// Unlike the status event, this one writes the pin member whatever `secure` says.
void write_tls_event(bool secure, bool verified, std::string_view peer_pin) {
    auto& out = line("tls");
    out.flag("secure", secure);
    out.flag("verified", verified);
    out.text("peer_pin", peer_pin);
    emit(out);
}

void write_sent_event(std::uint64_t request, std::string_view text) {
    auto& out = line("sent");
    out.number("request", request);
    out.text("text", text);
    emit(out);
}

// Takes no arguments, so a caller cannot pass the login text through to the output. The request
// shows as 0, which means this event cannot be matched by id with the login's result.
void write_login_sent_event() {
    auto& out = line("sent");
    out.number("request", 0);
    out.raw_text("text", "[redacted]");
    emit(out);
}

void write_login_event(std::uint64_t request, bool ok, std::string_view text) {
    write_result_like("login", request, ok, text);
}

void write_result_event(std::uint64_t request, bool ok, std::string_view text) {
    write_result_like("result", request, ok, text);
}

void write_notice_event(std::string_view text) {
    auto& out = line("notice");
    out.text("text", text);
    emit(out);
}

// Both times are rounded to whole milliseconds, so 12.5 is shown as 13 and anything under half a
// millisecond as 0. They use signed_number because rounded() returns a signed value.
void write_rtt_event(double last_rtt_ms, double smoothed_rtt_ms, std::uint32_t samples,
                     std::uint32_t lost) {
    auto& out = line("rtt");
    out.signed_number("ms", rounded(last_rtt_ms));
    out.signed_number("smoothed_ms", rounded(smoothed_rtt_ms));
    out.number("samples", samples);
    out.number("lost", lost);
    emit(out);
}

void write_rtt_lost_event(std::uint32_t lost) {
    auto& out = line("rtt_lost");
    out.number("lost", lost);
    emit(out);
}

void write_world_lost_event(std::uint64_t bindings) {
    auto& out = line("world_lost");
    out.number("bindings", bindings);
    emit(out);
}

void write_world_ready_event(std::uint64_t world) {
    auto& out = line("world_ready");
    out.number("world", world);
    emit(out);
}

// The height is not part of this event; remote and vehicle events do write a z.
void write_local_pose_event(std::uint64_t sample_ms, std::uint64_t world, const Pose& pose) {
    auto& out = line("local_pose");
    out.number("sample_ms", sample_ms);
    out.number("world", world);
    out.real("x", pose.x);
    out.real("y", pose.y);
    out.real("heading", pose.heading);
    emit(out);
}

void write_remote_event(std::uint64_t entity, std::uint64_t generation,
                        std::string_view player_name, const Pose& pose, std::uint64_t frame) {
    auto& out = line("remote");
    out.number("entity", entity);
    out.number("generation", generation);
    out.real("x", pose.x);
    out.real("y", pose.y);
    out.text("player_name", player_name);
    out.real("z", pose.z);
    out.number("frame", frame);
    out.real("heading", pose.heading);
    emit(out);
}

void write_vehicle_event(std::uint64_t entity, std::uint64_t spawn, std::uint64_t model_key,
                         bool controlled, bool bound, const VehicleState& current,
                         std::uint64_t samples, std::uint64_t latest_tick, double render_tick) {
    // Length of the velocity vector: components 3, 4 and 0 give 5. It has no sign, so a vehicle
    // moving backwards also shows a positive speed.
    const float speed = std::sqrt(current.vx * current.vx + current.vy * current.vy +
                                  current.vz * current.vz);
    auto& out = line("vehicle");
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
    // Unlike the latest tick this is a double, so it can lie between two ticks and is written as a
    // real number.
    out.real("render_tick", render_tick);
    emit(out);
}

void write_leaving_event(std::string_view reason) {
    auto& out = line("leaving");
    out.raw_text("reason", reason);
    emit(out);
}

void write_stopped_event(std::uint64_t bindings) {
    auto& out = line("stopped");
    out.number("bindings", bindings);
    emit(out);
}

} // namespace ravo
