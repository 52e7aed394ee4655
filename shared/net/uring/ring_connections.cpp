#include "shared/net/uring/ring_connections.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "shared/net/uring/uring_ring.hpp"
#include "shared/platform/prefetch.hpp"

namespace ravo::net {

namespace {

// A receive buffer holds what one plain read takes.
constexpr std::uint32_t buffer_size = 4096;
constexpr int buffer_group = 0;
// The slot number of completions that belong to no slot.
constexpr std::size_t no_slot = 0xffffffffu;
// How long the end waits for the sends still in flight.
constexpr int settle_limit_ms = 1000;

}  // namespace

RingConnections::RingConnections(std::size_t slots) : slots_(slots) {
    const std::uint64_t n = std::max<std::size_t>(slots, 1);
    // A turn's sends and re-armed receives; a send's and a receive's
    // completions per connection, with room for a backlog.
    const std::uint32_t submissions = power_of_two_at_least(2 * n + 8, uring_max_submissions);
    const std::uint32_t completions = power_of_two_at_least(4 * n + 16, uring_max_completions);
    const int result = open_uring(ring_, submissions, completions);
    if (result < 0) {
        throw std::runtime_error(uring_failure("io_uring_queue_init", -result));
    }
    try {
        buffers_ = std::make_unique<BufferRing>(
            ring_, power_of_two_at_least(n + n / 2 + 16, uring_max_buffers), buffer_size, buffer_group);
    } catch (...) {
        ::io_uring_queue_exit(&ring_);
        throw;
    }
    send_wanted_.reserve(slots);
    events_.reserve(std::min<std::size_t>(slots, 4096));
}

RingConnections::~RingConnections() {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (TcpConnection* connection = slots_[slot].connection) {
            connection->forget_completion_owner();
            release(*connection, slot);
        }
    }
    settle();
    // The ring's end cancels what is still armed; the buffers go after it.
    ::io_uring_queue_exit(&ring_);
    buffers_.reset();
}

io_uring_sqe* RingConnections::next_sqe() noexcept {
    io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
    if (sqe == nullptr) {
        // More requests than a turn's share: one more io_uring_enter.
        (void)::io_uring_submit(&ring_);
        sqe = ::io_uring_get_sqe(&ring_);
    }
    return sqe;
}

io_uring_sqe* RingConnections::needed_sqe() {
    io_uring_sqe* sqe = next_sqe();
    if (sqe == nullptr) {
        throw std::runtime_error("io_uring: no submission entry free");
    }
    return sqe;
}

bool RingConnections::attach(std::size_t slot, TcpConnection& connection) {
    if (slot >= slots_.size() || slots_[slot].connection != nullptr ||
        connection.completion_driven() || connection.state() != ConnectionState::plain) {
        return false;
    }
    Slot& entry = slots_[slot];
    ++entry.generation;
    entry.connection = &connection;
    entry.ended = false;
    connection.drive_by_completions(this, slot);
    arm_receive(slot);
    want_send(slot);
    return true;
}

void RingConnections::arm_receive(std::size_t slot) {
    Slot& entry = slots_[slot];
    io_uring_sqe* sqe = needed_sqe();
    ::io_uring_prep_recv_multishot(sqe, entry.connection->native_handle(), nullptr, 0, 0);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = buffer_group;
    ::io_uring_sqe_set_data64(sqe, tag(slot, entry.generation, receive_kind));
    entry.receiving = true;
}

void RingConnections::want_send(std::size_t slot) {
    Slot& entry = slots_[slot];
    // Asked right after the connection's turn, while it is in the cache.
    if (entry.connection == nullptr || entry.send_listed || entry.sending ||
        !entry.connection->wants_submission()) {
        return;
    }
    entry.send_listed = true;
    send_wanted_.push_back(slot);
}

void RingConnections::watch(int fd) {
    watched_fd_ = fd;
}

void RingConnections::release(TcpConnection& connection, std::uint64_t key) noexcept {
    const auto slot = static_cast<std::size_t>(key);
    if (slot >= slots_.size() || slots_[slot].connection != &connection) {
        return;
    }
    Slot& entry = slots_[slot];
    // The receive is cancelled (its completions then find no connection);
    // it holds the socket open until it ends.
    if (entry.receiving) {
        if (io_uring_sqe* sqe = next_sqe()) {
            ::io_uring_prep_cancel64(sqe, tag(slot, entry.generation, receive_kind), 0);
            ::io_uring_sqe_set_data64(sqe, tag(no_slot, 0, cancel_kind));
        }
        entry.receiving = false;
    }
    // A send in flight keeps its bytes here until its completion comes.
    if (entry.sending) {
        const std::uint64_t send_tag = tag(slot, entry.generation, send_kind);
        parked_.emplace_back(send_tag, connection.release_submission());
        if (io_uring_sqe* sqe = next_sqe()) {
            ::io_uring_prep_cancel64(sqe, send_tag, 0);
            ::io_uring_sqe_set_data64(sqe, tag(no_slot, 0, cancel_kind));
        }
        entry.sending = false;
    }
    entry.connection = nullptr;
    entry.ended = false;
    // A listed send or an end finds no connection and is passed over.
}

void RingConnections::submit_sends(unsigned& sends) {
    for (const std::size_t slot : send_wanted_) {
        Slot& entry = slots_[slot];
        entry.send_listed = false;
        if (entry.connection == nullptr || entry.sending || !entry.connection->wants_submission()) {
            continue;
        }
        const ByteRange bytes = entry.connection->submission();
        if (bytes.size == 0) {
            continue;
        }
        io_uring_sqe* sqe = needed_sqe();
        ::io_uring_prep_send(sqe, entry.connection->native_handle(), bytes.data, bytes.size, MSG_NOSIGNAL);
        ::io_uring_sqe_set_data64(sqe, tag(slot, entry.generation, send_kind));
        entry.sending = true;
        ++sends_in_flight_;
        ++sends;
    }
    send_wanted_.clear();
}

bool RingConnections::wait(int timeout_ms) {
    for (Event& event : events_) {
        slots_[event.slot].event = -1;
    }
    events_.clear();
    submit_sends(fresh_sends_);
    const unsigned sends = fresh_sends_;
    if (watched_fd_ >= 0 && !watch_armed_) {
        io_uring_sqe* sqe = needed_sqe();
        ::io_uring_prep_poll_add(sqe, watched_fd_, POLLIN);
        ::io_uring_sqe_set_data64(sqe, tag(no_slot, 0, watch_kind));
        watch_armed_ = true;
    }
    // An end still unread is readable again at once, as epoll says of it.
    if (!ended_.empty()) {
        timeout_ms = 0;
    }
    // The sends complete at once where the socket has room: the wait asks
    // for one completion beyond them.
    __kernel_timespec timeout{};
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_nsec = static_cast<long long>(timeout_ms % 1000) * 1000000;
    io_uring_cqe* cqe = nullptr;
    const int result = ::io_uring_submit_and_wait_timeout(&ring_, &cqe, sends + 1, &timeout, nullptr);
    if (result < 0 && result != -ETIME && result != -EINTR && result != -EAGAIN && result != -EBUSY) {
        throw std::runtime_error(uring_failure("io_uring_enter", -result));
    }
    fresh_sends_ = 0;
    bool watched_ready = false;
    take_completions(watched_ready);
    // The ends not yet read are shown again, until their connections go.
    std::size_t kept = 0;
    for (const std::size_t slot : ended_) {
        Slot& entry = slots_[slot];
        if (entry.connection == nullptr || !entry.ended) {
            continue;
        }
        event_of(slot).input = true;
        ended_[kept++] = slot;
    }
    ended_.resize(kept);
    return watched_ready;
}

void RingConnections::submit_sends_now() {
    const unsigned before = fresh_sends_;
    submit_sends(fresh_sends_);
    if (fresh_sends_ != before) {
        (void)::io_uring_submit(&ring_);
    }
}

RingConnections::Event& RingConnections::event_of(std::size_t slot) {
    Slot& entry = slots_[slot];
    if (entry.event < 0) {
        entry.event = static_cast<int>(events_.size());
        events_.push_back(Event{slot, false, false, false});
    }
    return events_[static_cast<std::size_t>(entry.event)];
}

void RingConnections::take_completions(bool& watched_ready) {
    // The connections of the completions a few places ahead are asked for
    // early: a wait's completions touch many connections once each.
    constexpr unsigned ahead = 6;
    const unsigned mask = ring_.cq.ring_mask;
    unsigned head = *ring_.cq.khead;
    for (;;) {
        const unsigned tail = io_uring_smp_load_acquire(ring_.cq.ktail);
        if (head == tail) break;
        for (; head != tail; ++head) {
            if (tail - head > ahead) {
                const std::uint64_t later = ring_.cq.cqes[(head + ahead) & mask].user_data;
                const auto slot = static_cast<std::size_t>(later >> 32);
                if (slot < slots_.size() && slots_[slot].connection != nullptr) {
                    prefetch_object(slots_[slot].connection);
                }
            }
            const io_uring_cqe* cqe = &ring_.cq.cqes[head & mask];
            const std::uint64_t data = cqe->user_data;
            const auto slot = static_cast<std::size_t>(data >> 32);
            const auto generation = static_cast<std::uint32_t>((data >> 8) & 0xffffffu);
            switch (static_cast<Kind>(data & 0xffu)) {
            case receive_kind:
                received(slot, generation, cqe->res, cqe->flags);
                break;
            case send_kind:
                completed_send(slot, generation, cqe->res);
                break;
            case watch_kind:
                watch_armed_ = false;
                watched_ready = true;
                break;
            case cancel_kind:
                break;
            }
        }
        // Seen: the kernel may use the entries again.
        io_uring_smp_store_release(ring_.cq.khead, head);
    }
    buffers_->publish();
}

void RingConnections::received(std::size_t slot, std::uint32_t generation, int result, unsigned flags) {
    const bool has_buffer = (flags & IORING_CQE_F_BUFFER) != 0;
    const auto buffer = static_cast<std::uint16_t>(flags >> IORING_CQE_BUFFER_SHIFT);
    Slot* entry = slot < slots_.size() ? &slots_[slot] : nullptr;
    if (entry == nullptr || entry->connection == nullptr ||
        (entry->generation & 0xffffffu) != generation) {
        // A released connection's receive, cancelled or ending.
        if (has_buffer) buffers_->give_back(buffer);
        return;
    }
    const bool more = (flags & IORING_CQE_F_MORE) != 0;
    if (result > 0) {
        // The bytes are copied out at once: the buffer goes back with this
        // wait's completions.
        entry->connection->arrived(std::string_view(buffers_->data(buffer), static_cast<std::size_t>(result)));
        event_of(slot).input = true;
    } else if (result != -ENOBUFS) {
        // The end of the stream (0) or a failure: the receive is over.
        if (has_buffer) buffers_->give_back(buffer);
        entry->receiving = false;
        entry->connection->arrival_ended(result == 0 ? 0 : -result);
        entry->ended = true;
        ended_.push_back(slot);
        event_of(slot).input = true;
        return;
    }
    if (has_buffer) buffers_->give_back(buffer);
    // Out of buffers, or stopped by the kernel: armed again, submitted with
    // the next wait after the buffers given back here are published.
    if (!more) arm_receive(slot);
}

void RingConnections::completed_send(std::size_t slot, std::uint32_t generation, int result) {
    --sends_in_flight_;
    Slot* entry = slot < slots_.size() ? &slots_[slot] : nullptr;
    if (entry == nullptr || entry->connection == nullptr ||
        (entry->generation & 0xffffffu) != generation || !entry->sending) {
        // A released connection's send: its bytes can go now.
        const std::uint64_t send_tag = tag(slot, generation, send_kind);
        const auto parked = std::find_if(parked_.begin(), parked_.end(),
                                         [send_tag](const auto& held) { return held.first == send_tag; });
        if (parked != parked_.end()) {
            parked_.erase(parked);
        }
        return;
    }
    entry->sending = false;
    Event& event = event_of(slot);
    if (result > 0) {
        entry->connection->sent(static_cast<std::size_t>(result));
        event.sent = true;
        // What a short send left goes out with the next wait.
        if (entry->connection->wants_submission()) want_send(slot);
    } else {
        entry->connection->send_failed(result == 0 ? 0 : -result);
        event.failed = true;
    }
}

void RingConnections::settle() noexcept {
    if (sends_in_flight_ == 0) {
        return;
    }
    if (io_uring_sqe* sqe = next_sqe()) {
        ::io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
        ::io_uring_sqe_set_data64(sqe, tag(no_slot, 0, cancel_kind));
    }
    for (int waited = 0; sends_in_flight_ > 0 && waited < settle_limit_ms; waited += 10) {
        __kernel_timespec timeout{};
        timeout.tv_nsec = 10 * 1000000;
        io_uring_cqe* cqe = nullptr;
        (void)::io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, &timeout, nullptr);
        bool ignored = false;
        try {
            take_completions(ignored);
        } catch (...) {
            return;
        }
    }
}

}  // namespace ravo::net
