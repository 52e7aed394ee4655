#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/net/connection.hpp"
#include "server/session/outgoing_record.hpp"

namespace ravo::server {

// What the world thread asks of an I/O thread, in the order it asks.
struct IoCommand {
    enum class Kind : std::uint8_t {
        adopt,    // the thread takes over `connection` (socket `fd`) and reads it from now on
        send,     // queues `records` on the connection and writes what the network takes
        drop,     // closes and destroys the connection
        release,  // every connection stops pointing at the tick's records (then acknowledged)
        stop,     // writes what it can of every queue, then the thread ends
    };
    Kind kind = Kind::send;
    std::uint64_t id = 0;
    int fd = -1;
    std::size_t frame_limit = 0;  // adopt: the largest payload the peer may announce
    std::unique_ptr<net::Connection> connection;
    std::vector<OutgoingRecord> records;
};

// What an I/O thread tells the world thread about one connection, in the
// order it happened; `text` is a record's bytes or an error's message.
struct IoEvent {
    enum class Kind : std::uint8_t {
        record,          // a whole record arrived
        closed,          // the peer closed its side
        protocol_error,  // the peer sent what it must not (the reading stops)
        receive_error,   // reading failed otherwise
        send_error,      // queuing failed (a full output queue)
        flush_error,     // writing failed: the connection is gone
        drained,         // after a write: everything queued has gone out
        undrained,       // after a write: frames are still queued
    };
    Kind kind = Kind::record;
    std::uint64_t id = 0;
    std::size_t begin = 0;  // of `text` in the batch's bytes
    std::size_t size = 0;
};

// A batch of events and the bytes they show into.
struct IoEvents {
    std::vector<IoEvent> events;
    std::string bytes;

    std::string_view text(const IoEvent& event) const { return std::string_view(bytes).substr(event.begin, event.size); }
    void add(IoEvent::Kind kind, std::uint64_t id, std::string_view text = {}) {
        events.push_back(IoEvent{kind, id, bytes.size(), text.size()});
        bytes.append(text);
    }
    void clear() {
        events.clear();
        bytes.clear();
    }
};

} // namespace ravo::server
