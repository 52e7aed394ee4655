#pragma once

#include <cstdint>

namespace ravo {

// Reason codes of a Reject record. Reasons 7 and 9 are the ones every client
// knows by number; the others come with a detail text.
enum class RejectReason : std::uint64_t {
    UnsupportedProtocol = 1, // protocol not 1, or revision 0
    ServerFull = 2,          // capacity reached
    HostNotAdmitted = 3,     // detail host=...;allowed=...
    MissingCapabilities = 4, // detail missing=...[;host=...;allowed=...]
    ProtocolViolation = 5,   // detail: what was wrong
    TimeLimit = 6,           // handshake or idle limit passed
    RateLimited = 7,         // status queries too frequent
    ShuttingDown = 8,        // the server is stopping
    TlsRequired = 9,         // plain connection, TLS required
};

// The wire value of a reason.
constexpr std::uint64_t reject_reason_id(RejectReason reason) noexcept {
    return static_cast<std::uint64_t>(reason);
}

} // namespace ravo
