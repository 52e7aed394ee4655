#pragma once

namespace ravo::server {

// Where a connection stands in the protocol.
enum class PeerPhase {
    awaiting_hello,  // accepted; the first record decides: Hello or StatusQuery
    awaiting_join,   // Welcome sent
    awaiting_ack,    // baseline sent; live records flow
    active,          // SessionActive sent
    closing,         // a final record queued; closed once written (or after a grace time)
    closed,          // nothing more to do: the connection is to be closed now
};

} // namespace ravo::server
