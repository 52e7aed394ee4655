#pragma once

#include <cstdint>

namespace ravo::server {

// Reason codes of the Reject records this server sends. 7 and 9 are the
// ones every client knows by number; the others come with a detail text.
namespace reject_reason {
inline constexpr std::uint64_t unsupported_protocol = 1;   // protocol not 1, or revision 0
inline constexpr std::uint64_t server_full = 2;            // capacity reached
inline constexpr std::uint64_t host_not_admitted = 3;      // detail host=...;allowed=...
inline constexpr std::uint64_t missing_capabilities = 4;   // detail missing=...[;host=...;allowed=...]
inline constexpr std::uint64_t protocol_violation = 5;     // detail: what was wrong
inline constexpr std::uint64_t time_limit = 6;             // handshake or idle limit passed
inline constexpr std::uint64_t rate_limited = 7;           // status queries too frequent
inline constexpr std::uint64_t shutting_down = 8;          // the server is stopping
inline constexpr std::uint64_t tls_required = 9;           // plain connection, TLS required
} // namespace reject_reason

} // namespace ravo::server
