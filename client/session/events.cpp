#include "client/session/events.hpp"

#include <cmath>
#include <limits>

#include "client/session/events_line.hpp"

namespace ravo {

namespace {

// One buffer per thread (in practice the main thread's), reused by every
// event so that steady reporting does not allocate.
EventLine& line(std::string_view event) {
    thread_local EventLine buffer;
    buffer.begin(event);
    return buffer;
}

void emit(EventLine& event) {
    write_event_line(event.finish());
}

// Nearest integer, halves away from zero; out-of-range values saturate.
std::int64_t rounded(double value) {
    constexpr double limit = 9.2e18;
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

void write_result_like(std::string_view event, std::uint64_t request, bool ok,
                       std::string_view text) {
    auto& out = line(event);
    out.add_unsigned("request", request);
    out.add_bool("ok", ok);
    out.add_text("text", text);
    emit(out);
}

} // namespace

void write_status_event(std::uint64_t players, std::uint64_t capacity, std::uint64_t ping_ms,
                        bool secure, std::string_view peer_pin,
                        std::string_view extra_members) {
    auto& out = line("status");
    out.add_unsigned("players", players);
    out.add_unsigned("capacity", capacity);
    out.add_unsigned("ping_ms", ping_ms);
    out.add_bool("secure", secure);
    if (secure) {
        out.add_text("peer_pin", peer_pin);
    }
    if (!extra_members.empty()) {
        out.add_raw_bytes(",");
        out.add_raw_bytes(extra_members);
    }
    emit(out);
}

void write_adapter_event(std::string_view name, std::uint64_t capabilities) {
    auto& out = line("adapter");
    out.add_raw_text("name", name);
    out.add_unsigned("capabilities", capabilities);
    emit(out);
}

void write_rejected_event(std::uint64_t reason, std::string_view detail, std::string_view text) {
    auto& out = line("rejected");
    out.add_unsigned("reason", reason);
    out.add_text("detail", detail);
    out.add_text("text", text);
    emit(out);
}

void write_active_event(std::uint64_t session, std::uint64_t entity, std::uint64_t player,
                        std::uint64_t frame, std::uint64_t epoch, bool awaiting_world,
                        std::uint64_t join_ms) {
    auto& out = line("active");
    out.add_unsigned("session", session);
    out.add_unsigned("entity", entity);
    out.add_unsigned("player", player);
    out.add_quoted("frame", frame);
    out.add_quoted("epoch", epoch);
    out.add_bool("awaiting_world", awaiting_world);
    out.add_unsigned("join_ms", join_ms);
    emit(out);
}

void write_tls_event(bool secure, bool verified, std::string_view peer_pin) {
    auto& out = line("tls");
    out.add_bool("secure", secure);
    out.add_bool("verified", verified);
    out.add_text("peer_pin", peer_pin);
    emit(out);
}

void write_sent_event(std::uint64_t request, std::string_view text) {
    auto& out = line("sent");
    out.add_unsigned("request", request);
    out.add_text("text", text);
    emit(out);
}

void write_login_sent_event() {
    auto& out = line("sent");
    out.add_unsigned("request", 0);
    out.add_raw_text("text", "[redacted]");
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
    out.add_text("text", text);
    emit(out);
}

void write_rtt_event(double last_rtt_ms, double smoothed_rtt_ms, std::uint32_t samples,
                     std::uint32_t lost) {
    auto& out = line("rtt");
    out.add_signed("ms", rounded(last_rtt_ms));
    out.add_signed("smoothed_ms", rounded(smoothed_rtt_ms));
    out.add_unsigned("samples", samples);
    out.add_unsigned("lost", lost);
    emit(out);
}

void write_rtt_lost_event(std::uint32_t lost) {
    auto& out = line("rtt_lost");
    out.add_unsigned("lost", lost);
    emit(out);
}

void write_world_lost_event(std::uint64_t bindings) {
    auto& out = line("world_lost");
    out.add_unsigned("bindings", bindings);
    emit(out);
}

void write_world_ready_event(std::uint64_t world) {
    auto& out = line("world_ready");
    out.add_unsigned("world", world);
    emit(out);
}

void write_local_pose_event(std::uint64_t sample_ms, std::uint64_t world, const Pose& pose) {
    auto& out = line("local_pose");
    out.add_unsigned("sample_ms", sample_ms);
    out.add_unsigned("world", world);
    out.add_float("x", pose.x);
    out.add_float("y", pose.y);
    out.add_float("heading", pose.heading);
    emit(out);
}

void write_remote_event(std::uint64_t entity, std::uint64_t generation,
                        std::string_view player_name, const Pose& pose, std::uint64_t frame) {
    auto& out = line("remote");
    out.add_unsigned("entity", entity);
    out.add_unsigned("generation", generation);
    out.add_float("x", pose.x);
    out.add_float("y", pose.y);
    out.add_text("player_name", player_name);
    out.add_float("z", pose.z);
    out.add_unsigned("frame", frame);
    out.add_float("heading", pose.heading);
    emit(out);
}

void write_vehicle_event(std::uint64_t entity, std::uint64_t spawn, std::uint64_t model_key,
                         bool controlled, bool bound, const VehicleState& current,
                         std::uint64_t samples, std::uint64_t latest_tick, double render_tick) {
    const float speed = std::sqrt(current.vx * current.vx + current.vy * current.vy +
                                  current.vz * current.vz);
    auto& out = line("vehicle");
    out.add_unsigned("entity", entity);
    out.add_quoted("spawn", spawn);
    out.add_unsigned("model_key", model_key);
    out.add_bool("controlled", controlled);
    out.add_bool("bound", bound);
    out.add_float("x", current.x);
    out.add_float("y", current.y);
    out.add_float("z", current.z);
    out.add_float("heading", current.heading);
    out.add_float("pitch", current.pitch);
    out.add_float("roll", current.roll);
    out.add_float("speed", speed);
    out.add_unsigned("samples", samples);
    out.add_unsigned("latest_tick", latest_tick);
    out.add_float("render_tick", render_tick);
    emit(out);
}

void write_leaving_event(std::string_view reason) {
    auto& out = line("leaving");
    out.add_raw_text("reason", reason);
    emit(out);
}

void write_stopped_event(std::uint64_t bindings) {
    auto& out = line("stopped");
    out.add_unsigned("bindings", bindings);
    emit(out);
}

} // namespace ravo
