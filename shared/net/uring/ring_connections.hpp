#pragma once

// The plain connections of one loop thread carried through one io_uring:
// a multishot receive per connection into one provided buffer ring, whose
// completions are fed to the connection (TcpConnection::arrived), and at
// most one send per connection in flight, its bytes taken from the
// connection's queue (TcpConnection::submission). Every send a loop's turn
// queued goes out with the next wait, in the same io_uring_enter that then
// waits: one system call per turn where the rings have room. Readiness of
// one descriptor (the loop's epoll set, for the connections it keeps) is
// waited for in the same call.
//
// A connection is attached under a slot of the loop's; when it is
// destroyed it tells this ring (TcpConnection::CompletionOwner), which
// cancels its receive and keeps the buffer of a send in flight until that
// send completes, so that no completion reaches freed memory. The ring
// belongs to the thread that made it (a single issuer) and must be used
// and destroyed there; the connections attached must be destroyed, or the
// ring destroyed, before the other goes.

#include <liburing.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "shared/net/tcp_connection.hpp"
#include "shared/net/uring/buffer_ring.hpp"

namespace ravo::net {

class RingConnections final : private TcpConnection::CompletionOwner {
public:
    // What the completions of one wait brought a slot.
    struct Event {
        std::size_t slot = 0;
        bool input = false;   // bytes, or the end of the stream (again at every wait, as a readable end)
        bool sent = false;    // a send completed
        bool failed = false;  // a send failed: the next flush raises it
    };

    // Room for `slots` connections. Raises std::runtime_error
    // ("io_uring_queue_init: ...", or a buffer ring's message) when the
    // kernel refuses the ring or its buffers.
    explicit RingConnections(std::size_t slots);
    ~RingConnections();
    RingConnections(const RingConnections&) = delete;
    RingConnections& operator=(const RingConnections&) = delete;

    // Takes `connection` (plain, not yet driven) over under `slot` and arms
    // its receive; its queued frames go out with the next wait. False when
    // the ring cannot take it (not plain, or `slot` out of range or taken):
    // it stays as it was.
    bool attach(std::size_t slot, TcpConnection& connection);
    bool attached(std::size_t slot) const noexcept {
        return slot < slots_.size() && slots_[slot].connection != nullptr;
    }
    // The connection of `slot` may have queued frames: a send goes out with
    // the next wait if it has bytes and none in flight.
    void want_send(std::size_t slot);
    // Waits for readiness of `fd` (POLLIN) too; wait() says when it came.
    void watch(int fd);

    // Submits the sends wanted (and the receives and the watch to re-arm)
    // and waits until a completion other than those sends' own arrives or
    // `timeout_ms` passes; the completions are fed to their connections and
    // each slot concerned is one entry of events(). Returns true when the
    // watched descriptor showed readiness. Raises std::runtime_error
    // ("io_uring_enter: ...") when the wait fails.
    bool wait(int timeout_ms);
    const std::vector<Event>& events() const noexcept { return events_; }
    // Submits the sends wanted so far without waiting: a long pass over
    // many connections does not hold its first sends until its end.
    void submit_sends_now();

    // Sends in flight, those of released connections included.
    std::size_t sends_in_flight() const noexcept { return sends_in_flight_; }

private:
    struct Slot {
        TcpConnection* connection = nullptr;
        std::uint32_t generation = 0;  // tells a released connection's completions apart
        bool receiving = false;        // a multishot receive is armed
        bool sending = false;          // a send is in flight
        bool send_listed = false;      // in send_wanted_
        bool ended = false;            // its stream ended (in ended_)
        int event = -1;                // its entry in events_ during a wait
    };
    enum Kind : std::uint64_t { receive_kind = 0, send_kind = 1, cancel_kind = 2, watch_kind = 3 };

    static std::uint64_t tag(std::size_t slot, std::uint32_t generation, Kind kind) {
        return (static_cast<std::uint64_t>(slot) << 32) |
               (static_cast<std::uint64_t>(generation & 0xffffffu) << 8) | kind;
    }

    void release(TcpConnection& connection, std::uint64_t key) noexcept override;

    // The next submission entry; a full submission ring is submitted first.
    // Null only when even then none is free.
    io_uring_sqe* next_sqe() noexcept;
    io_uring_sqe* needed_sqe();
    void arm_receive(std::size_t slot);
    void submit_sends(unsigned& sends);
    void take_completions(bool& watched_ready);
    void received(std::size_t slot, std::uint32_t generation, int result, unsigned flags);
    void completed_send(std::size_t slot, std::uint32_t generation, int result);
    Event& event_of(std::size_t slot);
    // Cancels everything in flight and waits (a bounded time) for the
    // sends among it, so that their buffers can go.
    void settle() noexcept;

    io_uring ring_{};
    std::unique_ptr<BufferRing> buffers_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> send_wanted_;
    std::vector<std::size_t> ended_;
    std::vector<Event> events_;
    // The buffers of sends in flight whose connections are gone, by tag.
    std::vector<std::pair<std::uint64_t, std::vector<char>>> parked_;
    std::size_t sends_in_flight_ = 0;
    unsigned fresh_sends_ = 0;  // submitted since the last wait took its completions
    int watched_fd_ = -1;
    bool watch_armed_ = false;
};

}  // namespace ravo::net
