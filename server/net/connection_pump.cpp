/*
 * Turns the reads and writes of one connection into events for the world thread, so that a runtime
 * error from the connection becomes an event instead of ending the I/O thread. Both functions
 * share the connection's PumpState: a failed write in pump_output makes pump_input add nothing
 * more.
 */
#include "server/net/connection_pump.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "shared/protocol/message/protocol_error.hpp"

namespace ravo::server {
namespace {

// A TLS connection may hold more decrypted input than one read hands out;
// it is read again this often before the thread looks at the others.
constexpr int reads_per_turn = 16;

} // namespace

void pump_input(std::uint64_t id, net::Connection& connection, PumpState& state, IoEvents& events) {
    for (int i = 0; i < reads_per_turn; ++i) {
        bool failed = false;
        try {
            const std::vector<std::string_view>& records = connection.receive_views();
            if (!state.failed) {
                for (const std::string_view record : records) {
                    // add copies the bytes into the batch, so the view need not outlive the next
                    // receive_views.
                    events.add(IoEvent::Kind::record, id, record);
                }
            }
        } catch (const ProtocolError& error) {
            if (!state.failed) {
                events.add(IoEvent::Kind::protocol_error, id, error.what());
            }
            failed = true;
        } catch (const std::runtime_error& error) {
            if (!state.failed) {
                events.add(IoEvent::Kind::receive_error, id, error.what());
            }
            failed = true;
        }
        if (connection.closed()) {
            // An error told in this read stands for the closing as well.
            if (!failed && !state.failed) {
                events.add(IoEvent::Kind::closed, id);
            }
            state.reading = false;
            return;
        }
        // Input already taken off the socket does not make it ready again, so reading goes on
        // while some is buffered.
        if (failed || !connection.input_buffered()) {
            return;
        }
    }
}

void pump_output(std::uint64_t id, net::Connection& connection, PumpState& state, IoEvents& events) {
    if (state.failed) {
        return;
    }
    try {
        connection.flush();
    } catch (const std::runtime_error&) {
        events.add(IoEvent::Kind::flush_error, id);
        // Both flags change together: failed silences later events, and without reading the caller
        // stops watching for input.
        state.failed = true;
        state.reading = false;
        return;
    }
    events.add(connection.drained() ? IoEvent::Kind::drained : IoEvent::Kind::undrained, id);
}

} // namespace ravo::server
