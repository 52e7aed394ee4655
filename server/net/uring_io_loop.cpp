/*
 * Runs an I/O thread's turns on one io_uring: take the posted commands, prepare sends, hand events
 * over, enter the kernel once, then work through what completed. Each request carries a tagged
 * pointer to its Link, so a completion finds its way to received, sent or readiness, which update
 * that link and arm what it needs next. A link's in_flight count keeps it alive after a drop until
 * its last completion. Releases wait on shared_sends_, so the world thread's shared bytes are not
 * given up while a send may still read them.
 */
#include "server/net/uring_io_loop.hpp"

#if defined(RAVO_HAVE_URING)

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "shared/net/framing.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/net/uring/uring_ring.hpp"
#include "shared/platform/sockets.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "server/net/io_thread.hpp"
#include "server/session/send_records.hpp"

namespace ravo::server {
namespace {

// Room for a turn's requests of a few hundred connections; a fuller
// submission ring is submitted early (one more io_uring_enter), and the
// kernel keeps completions that overflow their ring.
constexpr std::uint32_t submissions = 1024;
constexpr std::uint32_t completions = 4096;
// The receive buffers of one thread: players send little, often.
constexpr std::uint32_t receive_buffers = 512;
// 512 buffers of 2048 bytes make 1 MiB per thread. A longer run of input comes as several
// completions, which take_bytes joins again.
constexpr std::uint32_t receive_buffer_size = 2048;
constexpr int buffer_group = 0;
// The thread wakes for commands, input, or this long having passed.
constexpr long idle_wait_ns = 1000L * 1000 * 1000;
// What the end waits at most for the last sends.
constexpr auto final_flush_time = std::chrono::milliseconds(500);

// Packs the link's address and the operation's kind into one 64-bit value. A Link is aligned to at
// least 8 bytes, so its low two bits are free: a link at 0x5000 with room_kind (3) gives 0x5003,
// which take_completions splits again with & 3 and & ~3.
std::uint64_t tag(const void* link, std::uint64_t kind) { return reinterpret_cast<std::uintptr_t>(link) | kind; }

} // namespace

UringIoLoop::UringIoLoop(IoThread& thread, int wake_fd) : thread_(thread), wake_fd_(wake_fd) {
    const int result = net::open_uring(ring_, submissions, completions);
    if (result < 0) {
        throw std::runtime_error(net::uring_failure("io_uring_queue_init", -result));
    }
    // The destructor does not run when a constructor throws, so the ring opened above has to be
    // closed here by hand.
    try {
        buffers_ = std::make_unique<net::BufferRing>(ring_, receive_buffers, receive_buffer_size, buffer_group);
    } catch (...) {
        ::io_uring_queue_exit(&ring_);
        throw;
    }
}

UringIoLoop::~UringIoLoop() {
    ::io_uring_queue_exit(&ring_);
    buffers_.reset();
    links_.clear();  // the connections close on the thread that used them
    dropped_.clear();
}

// Gives an empty submission entry, first pushing the prepared ones to the kernel when the ring is
// full. The arm functions call this before they change a flag or a count, so a throw here leaves
// the link's bookkeeping as it was.
io_uring_sqe* UringIoLoop::next_sqe() {
    io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
    if (sqe == nullptr) {
        ::io_uring_submit(&ring_);
        sqe = ::io_uring_get_sqe(&ring_);
        if (sqe == nullptr) {
            throw std::runtime_error("io_uring: no submission entry free");
        }
    }
    return sqe;
}

// Keeps one read of the eventfd waiting; take_completions arms the next when it ends. Reading
// resets the eventfd's counter, so several posts can fold into one wake-up, and the count itself
// is not used: collect takes whatever has been posted.
void UringIoLoop::arm_wake() {
    io_uring_sqe* sqe = next_sqe();
    ::io_uring_prep_read(sqe, wake_fd_, &wake_count_, sizeof wake_count_, 0);
    ::io_uring_sqe_set_data64(sqe, wake_tag);
}

// Passes no buffer and no length, because the kernel picks a buffer from the group for each
// arrival. One arming yields many completions but counts once in in_flight; received takes it off
// at the completion without IORING_CQE_F_MORE.
void UringIoLoop::arm_receive(Link& link) {
    io_uring_sqe* sqe = next_sqe();
    ::io_uring_prep_recv_multishot(sqe, link.fd, nullptr, 0, 0);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = buffer_group;
    ::io_uring_sqe_set_data64(sqe, tag(&link, receive_kind));
    link.receiving = true;
    ++link.in_flight;
}

// A poll completes once and is then gone, so readiness must arm it again while there is still
// something to wait for.
void UringIoLoop::arm_poll(Link& link, Kind kind) {
    io_uring_sqe* sqe = next_sqe();
    ::io_uring_prep_poll_add(sqe, link.fd, kind == input_kind ? POLLIN : POLLOUT);
    ::io_uring_sqe_set_data64(sqe, tag(&link, kind));
    if (kind == input_kind) {
        link.polling_input = true;
    } else {
        link.waiting_room = true;
    }
    ++link.in_flight;
}

void UringIoLoop::run() {
    arm_wake();
    for (;;) {
        thread_.collect(running_, emptied_);
        const bool go = run_commands(running_);
        running_.clear();
        // Sends are prepared before the release is tried: shared bytes then go out from where they
        // lie, while the other order would first copy them into the queues. Events are published
        // before the wait, or they could sit here for as long as the idle time.
        submit_sends();
        try_release();
        thread_.publish(events_);
        if (!go) {
            break;
        }
        // The sends of the turn, the receives armed again and the wait go
        // in one io_uring_enter. A send does not wait for room (it is
        // issued with MSG_DONTWAIT), so one the release waits for has
        // completed when the enter returns.
        __kernel_timespec timeout{};
        timeout.tv_sec = idle_wait_ns / 1000000000L;
        timeout.tv_nsec = idle_wait_ns % 1000000000L;
        io_uring_cqe* cqe = nullptr;
        const int result = ::io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, &timeout, nullptr);
        // The codes let through are passing conditions: the idle time ran out, a signal came, or
        // the kernel was short of resources or of completion room. Taking the completions below is
        // the right answer to each of them.
        if (result < 0 && result != -ETIME && result != -EINTR && result != -EAGAIN && result != -EBUSY) {
            throw std::runtime_error(net::uring_failure("io_uring_enter", -result));
        }
        // Completions can mark links due again and end the sends a release waits for, so both
        // steps run once more. Sends prepared here go to the kernel with the next turn's enter.
        take_completions();
        submit_sends();
        try_release();
        thread_.publish(events_);
    }
    flush_all();
}

// Runs the whole batch in order even after a stop, so sends posted beside it still reach their
// queues. A release is only counted here, and try_release settles it once the sends allow.
bool UringIoLoop::run_commands(std::vector<IoCommand>& commands) {
    bool go = true;
    for (IoCommand& command : commands) {
        switch (command.kind) {
        case IoCommand::Kind::adopt:
            adopt(command);
            break;
        case IoCommand::Kind::send:
            send(command);
            break;
        case IoCommand::Kind::drop:
            drop(command.id);
            break;
        case IoCommand::Kind::release:
            ++releases_due_;
            break;
        case IoCommand::Kind::stop:
            go = false;
            break;
        }
    }
    return go;
}

void UringIoLoop::adopt(IoCommand& command) {
    // The link lives on the heap because its address travels through the kernel in the tags; a
    // rehash of links_ moves the owning pointer, not the link.
    auto owned = std::make_unique<Link>();
    Link& link = *owned;
    link.id = command.id;
    link.fd = command.fd;
    link.connection = std::move(command.connection);
    link.frame_limit = command.frame_limit == 0 ? net::max_payload_size : command.frame_limit;
    links_[command.id] = std::move(owned);
    auto* tcp = dynamic_cast<net::TcpConnection*>(link.connection.get());
    // Only a TCP connection in the plain state may have its bytes moved by the ring. Its partial
    // frame comes along, so that the next bytes received continue that frame instead of being read
    // as the start of a new one.
    if (tcp != nullptr && tcp->state() == net::ConnectionState::plain) {
        link.through_ring = true;
        link.queue = &tcp->send_queue();
        link.input = tcp->take_partial_frame();
        // Input that came before the hand-over waits in the socket: the
        // receive takes it first.
        arm_receive(link);
        if (link.queue->empty()) {
            events_.add(IoEvent::Kind::drained, link.id);
        } else {
            mark_due(link);
        }
        return;
    } else {
        // Input that came before the hand-over is read at once: TLS may
        // hold it above a socket that shows nothing more.
        pump_input(link.id, *link.connection, link.state, events_);
        pump_output(link.id, *link.connection, link.state, events_);
        if (!link.state.failed && !link.connection->drained()) {
            arm_poll(link, room_kind);
        }
    }
    // Looked at after the pump, which is given the state and may have ended the reading.
    if (link.state.reading) {
        arm_poll(link, input_kind);
    }
}

void UringIoLoop::send(IoCommand& command) {
    const auto found = links_.find(command.id);
    if (found != links_.end() && !found->second->state.failed) {
        Link& link = *found->second;
        if (!link.through_ring) {
            try {
                send_records(command.records, *link.connection);
            } catch (const std::runtime_error& error) {
                events_.add(IoEvent::Kind::send_error, command.id, error.what());
            }
            // With a poll for room in flight, readiness will pump the output when it completes;
            // going on here could arm a second poll for the same link.
            if (!link.waiting_room) {
                pump_output(link.id, *link.connection, link.state, events_);
                if (!link.state.failed && !link.connection->drained()) {
                    arm_poll(link, room_kind);
                }
            }
        } else if (link.sending) {
            // The queue's bytes are the kernel's until the send completes.
            for (OutgoingRecord& record : command.records) {
                link.held_back.push_back(std::move(record));
            }
        } else {
            queue_records(link, command.records);
            mark_due(link);
        }
    }
    // Done for an unknown or failed connection too: the records are dropped, but the list goes
    // back to the world thread for reuse.
    command.records.clear();
    emptied_.push_back(std::move(command.records));
}

// With three records of which the second is refused, the first stays queued and the third is
// discarded with the second. The caller's list ends up empty either way, which sent relies on when
// it passes held_back.
void UringIoLoop::queue_records(Link& link, std::vector<OutgoingRecord>& records) {
    try {
        for (OutgoingRecord& record : records) {
            if (record.shared.empty()) {
                link.queue->push(record.payload, record.key);
            } else {
                link.queue->push_shared(record.payload, record.shared, record.key);
            }
        }
    } catch (const std::runtime_error& error) {
        events_.add(IoEvent::Kind::send_error, link.id, error.what());
    }
    records.clear();
}

// The flag keeps a link from standing twice in due_, which would prepare it twice. Dropped links
// stay out because due_ holds bare pointers.
void UringIoLoop::mark_due(Link& link) {
    if (!link.due && !link.dropped) {
        link.due = true;
        due_.push_back(&link);
    }
}

void UringIoLoop::drop(std::uint64_t id) {
    const auto found = links_.find(id);
    if (found == links_.end()) {
        return;
    }
    std::unique_ptr<Link> owned = std::move(found->second);
    links_.erase(found);
    Link& link = *owned;
    link.dropped = true;
    // try_release walks links_ alone, so records left here would keep pointing at shared bytes
    // after the release was acknowledged.
    link.held_back.clear();
    if (link.due) {
        due_.erase(std::remove(due_.begin(), due_.end(), &link), due_.end());
        link.due = false;
    }
    // With nothing in flight no completion can name the link, so it may be destroyed on return,
    // and its connection with it. Otherwise it moves to dropped_ and settle frees it later; the
    // cancel request carries ignored_tag and is not counted in in_flight.
    if (link.in_flight == 0) {
        return;  // closes now
    }
    // What is armed for it ends (a send being carried out completes);
    // the link goes with the last completion.
    io_uring_sqe* sqe = next_sqe();
    ::io_uring_prep_cancel_fd(sqe, link.fd, IORING_ASYNC_CANCEL_ALL);
    ::io_uring_sqe_set_data64(sqe, ignored_tag);
    dropped_.push_back(std::move(owned));
}

void UringIoLoop::submit_sends() {
    for (Link* link : due_) {
        link->due = false;
        // A link passed over loses its due mark but not its output: sent marks it again when the
        // running send ends, and readiness does when there is room. Allowing one send at a time
        // keeps the stream in order.
        if (link->dropped || link->state.failed || link->sending || link->waiting_room || link->queue->empty()) {
            continue;
        }
        net::ByteRange ranges[ranges_per_send];
        const std::size_t used = link->queue->gather(frames_per_send, ranges, ranges_per_send);
        // The ranges and the message header are kept in the link because the kernel reads them
        // when the request is submitted, after this function's locals are gone.
        link->vectors.resize(used);
        for (std::size_t i = 0; i < used; ++i) {
            link->vectors[i].iov_base = const_cast<char*>(ranges[i].data);
            link->vectors[i].iov_len = ranges[i].size;
        }
        link->message = msghdr{};
        link->message.msg_iov = link->vectors.data();
        link->message.msg_iovlen = used;
        io_uring_sqe* sqe = next_sqe();
        ::io_uring_prep_sendmsg(sqe, link->fd, &link->message, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::io_uring_sqe_set_data64(sqe, tag(link, send_kind));
        link->sending = true;
        // Asks the whole queue, not just the ranges gathered, so a send may be counted as shared
        // without carrying shared bytes. That can only delay a release.
        link->sending_shared = link->queue->holds_shared();
        ++link->in_flight;
        ++sends_;
        if (link->sending_shared) {
            ++shared_sends_;
        }
    }
    due_.clear();
}

void UringIoLoop::take_completions() {
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(&ring_, head, cqe) {
        ++seen;
        const std::uint64_t data = io_uring_cqe_get_data64(cqe);
        // The two fixed tags are sorted out first, since 0 and 1 would otherwise decode to a null
        // link. The handlers called below may free the link through settle, so it must not be used
        // after the switch.
        if (data == ignored_tag) {
            continue;
        }
        if (data == wake_tag) {
            arm_wake();  // the commands are collected next
            continue;
        }
        Link& link = *reinterpret_cast<Link*>(data & ~std::uint64_t{3});
        switch (data & 3) {
        case receive_kind:
            received(link, cqe->res, cqe->flags);
            break;
        case send_kind:
            sent(link, cqe->res);
            break;
        default:
            readiness(link, static_cast<Kind>(data & 3), cqe->res);
            break;
        }
    }
    ::io_uring_cq_advance(&ring_, seen);
    // Makes the buffers given back during the loop available to the kernel in one step.
    buffers_->publish();
}

void UringIoLoop::received(Link& link, int result, unsigned flags) {
    const bool more = (flags & IORING_CQE_F_MORE) != 0;
    if (!more) {
        link.receiving = false;
        --link.in_flight;
    }
    if (result > 0 && (flags & IORING_CQE_F_BUFFER) != 0) {
        const auto id = static_cast<std::uint16_t>(flags >> IORING_CQE_BUFFER_SHIFT);
        // The bytes are taken before the buffer is given back, because the kernel may fill it
        // again from then on.
        if (!link.dropped && link.state.reading) {
            take_bytes(link, std::string_view(buffers_->data(id), static_cast<std::size_t>(result)));
        }
        buffers_->give_back(id);
    } else if ((flags & IORING_CQE_F_BUFFER) != 0) {
        buffers_->give_back(static_cast<std::uint16_t>(flags >> IORING_CQE_BUFFER_SHIFT));
    }
    if (link.dropped) {
        settle(link);
        return;
    }
    if (result == 0 || (result < 0 && result != -ENOBUFS && result != -ECANCELED)) {
        // The end of the stream, a reset (a close as well), or a failure.
        if (link.state.reading && !link.state.failed && !link.input_failed) {
            if (result < 0 && !platform::is_connection_gone(-result)) {
                events_.add(IoEvent::Kind::receive_error, link.id, "socket error " + std::to_string(-result));
            } else if (result == 0 && !link.input.empty()) {
                events_.add(IoEvent::Kind::protocol_error, link.id, "partial frame on close");
            } else {
                events_.add(IoEvent::Kind::closed, link.id);
            }
        }
        link.state.reading = false;
        return;
    }
    // A receive that ended (out of buffers, or stopped by the kernel) is
    // armed again with the next enter, after the buffers given back here.
    if (!more && link.state.reading) {
        arm_receive(link);
    }
}

void UringIoLoop::take_bytes(Link& link, std::string_view bytes) {
    if (link.state.failed || link.input_failed) {
        return;  // read and let go
    }
    views_.clear();
    try {
        // With nothing held over, frames are cut straight from the receive buffer and only the
        // tail is copied. If 340 bytes hold two frames of 300 bytes together, two records are told
        // and 40 bytes stay in input for the next chunk.
        if (link.input.empty()) {
            const std::size_t used = net::cut_frames(bytes, views_, link.frame_limit);
            for (const std::string_view record : views_) {
                events_.add(IoEvent::Kind::record, link.id, record);
            }
            link.input.assign(bytes.substr(used));
        } else {
            link.input.append(bytes);
            const std::size_t used = net::cut_frames(link.input, views_, link.frame_limit);
            // The views point into input, so the events must be added before the erase below
            // shifts its bytes.
            for (const std::string_view record : views_) {
                events_.add(IoEvent::Kind::record, link.id, record);
            }
            link.input.erase(0, used);
        }
    } catch (const ProtocolError& error) {
        // As a connection's own read: the chunk with the fault gives no
        // records.
        events_.add(IoEvent::Kind::protocol_error, link.id, error.what());
        link.input_failed = true;
    }
}

void UringIoLoop::sent(Link& link, int result) {
    --link.in_flight;
    --sends_;
    link.sending = false;
    // Settled before the check for a dropped link: its send counts towards shared_sends_ too, and
    // a release would otherwise wait forever.
    if (link.sending_shared) {
        link.sending_shared = false;
        --shared_sends_;
    }
    if (link.dropped) {
        settle(link);
        return;
    }
    if (link.state.failed) {
        return;
    }
    if (result > 0) {
        // A send may complete several frames and part of another.
        auto taken = static_cast<std::size_t>(result);
        // Goes frame by frame, as the queue reports only what its front has left. With frames of
        // 100 and 50 bytes and 120 sent, the steps are 100 and 20, and 30 bytes remain at the
        // front.
        while (taken > 0 && !link.queue->empty()) {
            const std::size_t step = std::min(taken, link.queue->front_unwritten());
            taken -= step;
            link.queue->advance(step);
        }
        if (!link.held_back.empty()) {
            queue_records(link, link.held_back);
        }
        if (link.queue->empty()) {
            events_.add(IoEvent::Kind::drained, link.id);
        } else {
            mark_due(link);  // the rest goes with the next enter
        }
        return;
    }
    if (result == 0 || result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR) {
        // The socket takes no more now: the rest waits for room.
        if (!link.held_back.empty()) {
            queue_records(link, link.held_back);
        }
        events_.add(IoEvent::Kind::undrained, link.id);
        arm_poll(link, room_kind);
        return;
    }
    // Any other result ends the connection's traffic: send discards its later records and received
    // no longer arms the receive. The link itself stays until the world thread drops it.
    events_.add(IoEvent::Kind::flush_error, link.id);
    link.state.failed = true;
    link.state.reading = false;
    link.held_back.clear();
}

void UringIoLoop::readiness(Link& link, Kind kind, int result) {
    --link.in_flight;
    if (kind == input_kind) {
        link.polling_input = false;
    } else {
        link.waiting_room = false;
    }
    if (link.dropped) {
        settle(link);
        return;
    }
    if (result < 0 && result != -EINTR && result != -EAGAIN) {
        return;  // cancelled
    }
    if (kind == room_kind) {
        if (link.through_ring) {
            // Only marks the link, as the ring writes for it; the submit_sends that follows the
            // completions prepares the send.
            mark_due(link);
            return;
        }
        pump_output(link.id, *link.connection, link.state, events_);
        if (!link.state.failed && !link.connection->drained()) {
            arm_poll(link, room_kind);
        }
        return;
    }
    if (link.state.reading) {
        pump_input(link.id, *link.connection, link.state, events_);
    }
    if (link.state.reading) {
        arm_poll(link, input_kind);
    }
}

// May destroy the link it is given, so callers return right after it. The order of dropped_
// carries no meaning, which allows the swap with the last entry.
void UringIoLoop::settle(Link& link) {
    if (!link.dropped || link.in_flight != 0) {
        return;
    }
    const auto found = std::find_if(dropped_.begin(), dropped_.end(),
                                    [&link](const std::unique_ptr<Link>& held) { return held.get() == &link; });
    if (found != dropped_.end()) {
        std::swap(*found, dropped_.back());
        dropped_.pop_back();
    }
}

void UringIoLoop::try_release() {
    // At zero, a plain link with a send still in flight has no shared bytes in its queue, since
    // records that came meanwhile were held back. Its queue can therefore be handled here without
    // disturbing that send.
    if (releases_due_ == 0 || shared_sends_ != 0) {
        return;
    }
    for (auto& [id, link] : links_) {
        if (link->through_ring) {
            link->queue->release_shared();
            for (OutgoingRecord& record : link->held_back) {
                if (!record.shared.empty()) {
                    // Once joined to the payload, the record has an empty shared part and
                    // queue_records later pushes it as an ordinary one.
                    record.payload.append(record.shared);
                    record.shared = {};
                }
            }
        } else {
            link->connection->release_shared();
        }
    }
    // One pass over the links serves all releases due, but each is acknowledged singly because the
    // world thread's side counts them.
    for (; releases_due_ != 0; --releases_due_) {
        thread_.acknowledge_release();
    }
}

void UringIoLoop::flush_all() {
    for (auto& [id, link] : links_) {
        if (link->state.failed) {
            continue;
        }
        if (link->through_ring) {
            mark_due(*link);
        } else {
            try {
                link->connection->flush();
            } catch (const std::runtime_error&) {
            }
        }
    }
    submit_sends();
    // What a send left is sent again while the sockets take more, for a
    // bounded time.
    const auto until = std::chrono::steady_clock::now() + final_flush_time;
    // Ends as soon as no send is in flight; a link that merely waits for room does not hold it.
    // The deadline is checked between waits of up to 50 ms, so the end can come slightly after it.
    while (sends_ != 0 && std::chrono::steady_clock::now() < until) {
        __kernel_timespec timeout{};
        timeout.tv_nsec = 50L * 1000 * 1000;
        io_uring_cqe* cqe = nullptr;
        ::io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, &timeout, nullptr);
        take_completions();
        submit_sends();
    }
    thread_.publish(events_);
}

} // namespace ravo::server

#endif
