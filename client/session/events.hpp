#pragma once

#include <cstdint>
#include <string_view>

#include "client/session/event_sink.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The client's event stream: one JSON object per line, members in a fixed
// order, no whitespace, written whole to the session's sink (standard output
// for ravo-client). None raises: when the sink's stream has failed the line
// is dropped and the caller goes on; a sink that goes nowhere costs nothing.

// "status": the only event of a status query. peer_pin is written only when
// secure is true. extra_members are the bytes between the outer braces of the
// server's status object; when not empty they follow after one comma.
void write_status_event(EventSink& sink, std::uint64_t players, std::uint64_t capacity,
                        std::uint64_t ping_ms, bool secure, std::string_view peer_pin,
                        std::string_view extra_members);

// "adapter": the adapter's describe() name (a fixed word) and capabilities.
void write_adapter_event(EventSink& sink, std::string_view name, std::uint64_t capabilities);

// "rejected": the server's reason and detail, and the readable explanation.
void write_rejected_event(EventSink& sink, std::uint64_t reason, std::string_view detail,
                          std::string_view text);

// "active": the confirming session id, the accepted Welcome's entity, player,
// world_frame and frame_epoch (the last two written as quoted integers),
// whether world readiness was granted, and ms since the run started.
void write_active_event(EventSink& sink, std::uint64_t session, std::uint64_t entity,
                        std::uint64_t player, std::uint64_t frame, std::uint64_t epoch,
                        bool awaiting_world, std::uint64_t join_ms);

// "tls": the connection's secure(), verified() and peer_pin() (possibly "").
void write_tls_event(EventSink& sink, bool secure, bool verified, std::string_view peer_pin);

// "sent" for a command request: its id and text.
void write_sent_event(EventSink& sink, std::uint64_t request, std::string_view text);
// "sent" for the login: request 0 and the text [redacted]; the login itself
// never reaches the stream.
void write_login_sent_event(EventSink& sink);

// "login": the server's Result to the login (request 0).
void write_login_event(EventSink& sink, std::uint64_t request, bool ok, std::string_view text);
// "result": any other Result.
void write_result_event(EventSink& sink, std::uint64_t request, bool ok, std::string_view text);
// "notice": a Notice's text.
void write_notice_event(EventSink& sink, std::string_view text);

// "rtt": the latest and the smoothed round-trip times in ms, each rounded to
// the nearest integer (halves away from zero), and the probe's counters.
void write_rtt_event(EventSink& sink, double last_rtt_ms, double smoothed_rtt_ms,
                     std::uint32_t samples, std::uint32_t lost);
// "rtt_lost": the session's running total of pings given up.
void write_rtt_lost_event(EventSink& sink, std::uint32_t lost);

// "world_lost": markers the adapter still holds after the unload.
void write_world_lost_event(EventSink& sink, std::uint64_t bindings);
// "world_ready": the adapter's new world generation.
void write_world_ready_event(EventSink& sink, std::uint64_t world);

// "local_pose": sample time, world generation and the pose's x, y and heading
// (z is not written).
void write_local_pose_event(EventSink& sink, std::uint64_t sample_ms, std::uint64_t world,
                            const Pose& pose);

// "remote": members entity, generation, x, y, player_name, z, frame, heading
// in that order; pose is the marker's pose, frame the Welcome's world_frame.
void write_remote_event(EventSink& sink, std::uint64_t entity, std::uint64_t generation,
                        std::string_view player_name, const Pose& pose, std::uint64_t frame);

// "vehicle": members entity, spawn (quoted), model_key, controlled, bound,
// x, y, z, heading, pitch, roll of `current`, speed (the length of its
// velocity vx, vy, vz), samples, latest_tick, render_tick.
void write_vehicle_event(EventSink& sink, std::uint64_t entity, std::uint64_t spawn,
                         std::uint64_t model_key, bool controlled, bool bound,
                         const VehicleState& current, std::uint64_t samples,
                         std::uint64_t latest_tick, double render_tick);

// "leaving": the fixed word "duration", "signal" or "quit".
void write_leaving_event(EventSink& sink, std::string_view reason);
// "stopped": markers the adapter still holds after it was stopped.
void write_stopped_event(EventSink& sink, std::uint64_t bindings);

} // namespace ravo
