#pragma once

// The loop of an I/O thread through io_uring (built where liburing is):
// one ring per thread, a multishot receive per plain connection into the
// thread's provided buffers, the turn's output as one send per connection
// with output, and the world thread's wake-ups read through the ring, all
// submitted together with the wait in one io_uring_enter. A connection that
// carries TLS is served through its own reads and writes when the ring
// reports readiness.
// A plain connection's queue and the frame it had begun to receive move to
// the ring with it.

#if defined(RAVO_HAVE_URING)

#include <liburing.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/send_queue.hpp"
#include "shared/net/uring/buffer_ring.hpp"
#include "server/net/connection_pump.hpp"
#include "server/net/io_exchange.hpp"
#include "server/session/outgoing_record.hpp"

namespace ravo::server {

class IoThread;

class UringIoLoop {
public:
    // Frames one send hands to the kernel, and its ranges (two per frame
    // with a shared tail).
    static constexpr std::size_t frames_per_send = 64;
    static constexpr std::size_t ranges_per_send = 2 * frames_per_send;

    // Opens the ring and its receive buffers on the calling thread (which
    // then is the only one that submits). Raises std::runtime_error
    // ("io_uring_queue_init: …", "provided buffer ring: …") where the
    // kernel refuses them. `wake_fd` is a blocking eventfd the world thread
    // writes to after posting commands.
    UringIoLoop(IoThread& thread, int wake_fd);
    // The ring goes first (cancelling what is armed), then the buffers,
    // then the connections.
    ~UringIoLoop();
    UringIoLoop(const UringIoLoop&) = delete;
    UringIoLoop& operator=(const UringIoLoop&) = delete;

    // Serves the thread's commands until told to stop.
    void run();

private:
    // One connection and the operations the ring carries for it; freed
    // only once none of them is in flight.
    struct Link {
        std::uint64_t id = 0;
        std::unique_ptr<net::Connection> connection;  // owns the socket
        int fd = -1;
        bool through_ring = false;  // plain: its bytes move through the ring
        PumpState state;
        unsigned in_flight = 0;     // operations that name this link
        bool dropped = false;       // told to go: freed once in_flight is 0
        // Through the ring.
        std::size_t frame_limit = 0;
        std::string input;            // the incomplete frame received so far
        bool input_failed = false;    // an error was told: what follows is let go
        bool receiving = false;       // the multishot receive is armed
        net::SendQueue* queue = nullptr;  // the connection's own, written by the ring
        std::vector<OutgoingRecord> held_back;  // came while a send was in flight
        bool sending = false;         // a send of the queue's bytes is in flight
        bool sending_shared = false;  // ... and it may point at shared bytes
        bool waiting_room = false;    // a poll for room to write is in flight
        bool due = false;             // in due_: output to submit this turn
        msghdr message{};
        std::vector<iovec> vectors;  // of the send in flight
        // Through readiness.
        bool polling_input = false;
    };

    enum Kind : std::uint64_t { receive_kind = 0, send_kind = 1, input_kind = 2, room_kind = 3 };
    static constexpr std::uint64_t ignored_tag = 0;  // cancellations
    static constexpr std::uint64_t wake_tag = 1;

    io_uring_sqe* next_sqe();
    void arm_wake();
    void arm_receive(Link& link);
    void arm_poll(Link& link, Kind kind);
    bool run_commands(std::vector<IoCommand>& commands);
    void adopt(IoCommand& command);
    void send(IoCommand& command);
    void drop(std::uint64_t id);
    // Queues the records in order; a record the queue refuses is told and
    // ends the list.
    void queue_records(Link& link, std::vector<OutgoingRecord>& records);
    void mark_due(Link& link);
    void submit_sends();
    void take_completions();
    void received(Link& link, int result, unsigned flags);
    void take_bytes(Link& link, std::string_view bytes);
    void sent(Link& link, int result);
    void readiness(Link& link, Kind kind, int result);
    // A completion of `link` came: frees a dropped link whose last it was.
    void settle(Link& link);
    // Acknowledges the releases posted once no send in flight points at
    // shared bytes: what is still queued of them is copied first.
    void try_release();
    // At the end: what the queues take, written with a bounded wait.
    void flush_all();

    IoThread& thread_;
    int wake_fd_;
    io_uring ring_{};
    std::unique_ptr<net::BufferRing> buffers_;
    std::uint64_t wake_count_ = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<Link>> links_;
    std::vector<std::unique_ptr<Link>> dropped_;  // waiting for their operations
    std::vector<Link*> due_;
    std::size_t shared_sends_ = 0;  // sends in flight that may point at shared bytes
    std::size_t sends_ = 0;         // sends in flight
    std::uint64_t releases_due_ = 0;
    std::vector<IoCommand> running_;
    std::vector<std::vector<OutgoingRecord>> emptied_;
    std::vector<std::string_view> views_;
    IoEvents events_;
};

} // namespace ravo::server

#endif
