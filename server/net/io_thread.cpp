/*
 * Runs a thread that owns connections and trades batches with the world thread under one mutex.
 * adopt, send, drop and release only gather commands, without the lock, so they belong to one
 * calling thread; post hands the batch over and wakes the loop through an eventfd. The readiness
 * loop collects the commands, runs them, flushes what is due, publishes the events for take and
 * then waits. Emptied record lists travel back the other way, from emptied_ through returned_ to
 * spare_, to be used again by send.
 */
#include "server/net/io_thread.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "server/net/uring_io_loop.hpp"
#if defined(RAVO_HAVE_URING)
#endif
#include "server/session/send_records.hpp"

namespace ravo::server {
namespace {

// The thread wakes for commands, readiness, or this long having passed.
constexpr int idle_wait_ms = 1000;

} // namespace

IoThread::IoThread(IoLoop kind) : kind_(kind), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Started in the body, once the members are initialised, because the loop uses them at once.
    thread_ = std::thread([this] {
        // The operator's signals go to the world thread, which acts on them:
        // one that lands here while the loop sleeps in the kernel (or, under
        // ThreadSanitizer, is held back until the thread leaves it) would
        // wait for this loop's next wake-up, and with no players that may
        // be never.
        sigset_t operator_signals;
        sigemptyset(&operator_signals);
        for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&operator_signals, signal_number);
        pthread_sigmask(SIG_BLOCK, &operator_signals, nullptr);
        loop();
    });
}

IoThread::~IoThread() {
    // The thread is joined before the eventfd closes, since the loop reads and waits on it until
    // it ends.
    stop();
    ::close(wake_fd_);
}

void IoThread::adopt(std::uint64_t id, int fd, std::unique_ptr<net::Connection> connection,
                     std::size_t frame_limit) {
    IoCommand command;
    command.kind = IoCommand::Kind::adopt;
    command.id = id;
    command.fd = fd;
    command.frame_limit = frame_limit;
    command.connection = std::move(connection);
    gathered_.push_back(std::move(command));
}

void IoThread::send(std::uint64_t id, std::vector<OutgoingRecord>& records) {
    if (records.empty()) {
        return;
    }
    IoCommand command;
    command.kind = IoCommand::Kind::send;
    command.id = id;
    // A list that has been through the loop comes back empty but with its storage, and the swap
    // below gives it to the caller to fill next.
    if (!spare_.empty()) {
        command.records = std::move(spare_.back());
        spare_.pop_back();
    }
    command.records.swap(records);  // the caller keeps an emptied list
    gathered_.push_back(std::move(command));
}

void IoThread::drop(std::uint64_t id) {
    IoCommand command;
    command.kind = IoCommand::Kind::drop;
    command.id = id;
    gathered_.push_back(std::move(command));
}

void IoThread::release() {
    IoCommand command;
    command.kind = IoCommand::Kind::release;
    gathered_.push_back(std::move(command));
    ++releases_gathered_;
}

// Without a post nothing gathered reaches the thread. After stop it does nothing, as no loop is
// left to run the commands.
void IoThread::post() {
    if (gathered_.empty() || stopped_) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Appended, not swapped in: the loop may not have collected the batch before this one, and
        // commands must run in the order they were asked.
        posted_.insert(posted_.end(), std::make_move_iterator(gathered_.begin()),
                       std::make_move_iterator(gathered_.end()));
        for (std::vector<OutgoingRecord>& list : returned_) {
            spare_.push_back(std::move(list));
        }
        returned_.clear();
    }
    gathered_.clear();
    // A release is owed only once it is posted, so wait_released called before post would not wait
    // for it.
    releases_posted_ += releases_gathered_;
    releases_gathered_ = 0;
    const std::uint64_t one = 1;
    // Written after the commands are in posted_, so that the woken loop finds them. Several writes
    // before it wakes add up to one wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void IoThread::wait_released() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts are compared instead of a flag, so an earlier acknowledgement cannot pass for a later
    // one: with two releases posted, the wait lasts until released_ is 2.
    released_changed_.wait(lock, [this] { return released_ >= releases_posted_; });
}

void IoThread::stop() {
    if (stopped_) {
        return;
    }
    IoCommand command;
    command.kind = IoCommand::Kind::stop;
    gathered_.push_back(std::move(command));
    post();
    // Set only after post, which would otherwise return at once and leave the join below waiting
    // for a thread never told to stop.
    stopped_ = true;
    thread_.join();
}

void IoThread::take(IoEvents& into) {
    // Emptied before the swap, because this batch becomes the one the thread publishes into next.
    into.clear();
    const std::lock_guard<std::mutex> lock(mutex_);
    std::swap(into, published_);
}

bool IoThread::through_uring() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return through_uring_;
}

void IoThread::collect(std::vector<IoCommand>& running, std::vector<std::vector<OutgoingRecord>>& emptied) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // `running` must come in empty, since the swap makes it the next posted_ and old commands
        // would run again.
        running.swap(posted_);
        for (std::vector<OutgoingRecord>& list : emptied) {
            returned_.push_back(std::move(list));
        }
    }
    emptied.clear();
}

void IoThread::publish(IoEvents& events) {
    if (events.events.empty()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (published_.events.empty()) {
            std::swap(published_, events);
        } else {
            // The world thread has not taken the last batch yet, so this one is added behind it
            // and its offsets are moved: with 10 bytes already there, a text that began at 4 now
            // begins at 14.
            const std::size_t base = published_.bytes.size();
            for (const IoEvent& event : events.events) {
                published_.events.push_back(IoEvent{event.kind, event.id, base + event.begin, event.size});
            }
            published_.bytes.append(events.bytes);
        }
    }
    events.clear();
}

void IoThread::acknowledge_release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    released_changed_.notify_all();
}

void IoThread::loop() {
#if defined(RAVO_HAVE_URING)
    if (kind_ == IoLoop::uring) {
        // The ring reads the wake-ups with a read that waits: the eventfd
        // blocks while the ring's loop runs (a write to it never does).
        const int flags = ::fcntl(wake_fd_, F_GETFL);
        ::fcntl(wake_fd_, F_SETFL, flags & ~O_NONBLOCK);
        std::unique_ptr<UringIoLoop> ring;
        try {
            ring = std::make_unique<UringIoLoop>(*this, wake_fd_);
        } catch (const std::runtime_error&) {
            // The kernel or the container refuses io_uring: the readiness
            // set serves instead.
            ::fcntl(wake_fd_, F_SETFL, flags);
        }
        if (ring) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                through_uring_ = true;
            }
            ring->run();
            return;
        }
    }
#endif
    readiness_loop();
}

void IoThread::readiness_loop() {
    set_.add(wake_fd_, 0, net::ReadinessSet::readable);  // connection numbers start at 1
    for (;;) {
        collect(running_, emptied_);
        const bool go = run_commands(running_);
        running_.clear();
        flush_due();
        // Comes before the check of `go`, so that what the last commands caused can still be taken
        // after the thread has ended.
        publish(events_);
        if (!go) {
            break;
        }
        // One more than the connections, for the eventfd.
        set_.wait(idle_wait_ms, held_.size() + 1, ready_);
        for (const std::uint64_t id : ready_) {
            if (id == 0) {
                std::uint64_t count = 0;
                // Reading resets the eventfd before the next collect. A post that comes after this
                // read makes it readable again, so its commands do not wait for the timeout.
                [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
                continue;
            }
            const auto found = held_.find(id);
            if (found == held_.end()) {
                continue;
            }
            Held& held = found->second;
            // ready_ carries numbers only, not whether the socket is readable or writable, so both
            // directions are tried as the state allows.
            if (held.state.reading) {
                read(id, held);
            }
            if (!held.state.failed && !held.connection->drained()) {
                flush(id, held);
            }
        }
        publish(events_);
    }
    held_.clear();  // the connections close on the thread that used them
}

// Runs a batch in order and returns false at a stop, which ends the loop. Sends do not write at
// once: they mark the connection in flushing_, and flush_due writes once for all of them. Three
// sends to one connection with no release between them make one entry and one flush.
bool IoThread::run_commands(std::vector<IoCommand>& commands) {
    for (IoCommand& command : commands) {
        switch (command.kind) {
        case IoCommand::Kind::adopt: {
            Held& held = held_[command.id];
            held.id = command.id;
            held.connection = std::move(command.connection);
            held.fd = command.fd;
            watch(held);
            // Input that came before the hand-over is read at once: the
            // socket may not become ready again for it.
            read(command.id, held);
            // Flushed even if no send follows: output queued before the hand-over goes out, and
            // the world thread hears whether the connection drained.
            held.flush_due = true;
            flushing_.push_back(command.id);
            break;
        }
        case IoCommand::Kind::send: {
            const auto found = held_.find(command.id);
            if (found != held_.end() && !found->second.state.failed) {
                Held& held = found->second;
                try {
                    send_records(command.records, *held.connection);
                } catch (const std::runtime_error& error) {
                    // The connection stays and is still flushed below, so what was queued before
                    // the failure can go out.
                    events_.add(IoEvent::Kind::send_error, command.id, error.what());
                }
                if (!held.flush_due) {
                    held.flush_due = true;
                    flushing_.push_back(command.id);
                }
            }
            // Done for an unknown or failed connection too: its records are let go, and the list
            // still returns to the sender.
            command.records.clear();
            emptied_.push_back(std::move(command.records));
            break;
        }
        case IoCommand::Kind::drop: {
            const auto found = held_.find(command.id);
            if (found != held_.end()) {
                // Taken out of the set while the descriptor is still open, as erasing the entry
                // destroys the connection.
                if (found->second.watched != 0) {
                    set_.remove(found->second.fd);
                }
                held_.erase(found);
            }
            break;
        }
        case IoCommand::Kind::release:
            // The tick's sends go out first, so that only what the sockets
            // do not take now is copied.
            flush_due();
            for (auto& [id, held] : held_) {
                held.connection->release_shared();
            }
            // Only after the last connection has let go, because wait_released may return at once
            // and the tick's records are then no longer protected.
            acknowledge_release();
            break;
        case IoCommand::Kind::stop:
            for (auto& [id, held] : held_) {
                if (!held.state.failed) {
                    try {
                        // A last try for each queue; an error is swallowed so that the remaining
                        // connections get theirs.
                        held.connection->flush();
                    } catch (const std::runtime_error&) {
                    }
                }
            }
            return false;
        }
    }
    return true;
}

void IoThread::flush_due() {
    for (const std::uint64_t id : flushing_) {
        // Looked up again, since a drop later in the same batch may have erased the connection.
        const auto found = held_.find(id);
        if (found != held_.end() && found->second.flush_due) {
            flush(id, found->second);
        }
    }
    flushing_.clear();
}

void IoThread::read(std::uint64_t id, Held& held) {
    pump_input(id, *held.connection, held.state, events_);
    // What to watch for input changes only when reading ends; a read that leaves it on needs no
    // new call.
    if (!held.state.reading) {
        watch(held);
    }
}

void IoThread::flush(std::uint64_t id, Held& held) {
    held.flush_due = false;
    if (held.state.failed) {
        return;
    }
    pump_output(id, *held.connection, held.state, events_);
    // Writability is watched only while frames are queued, so that an idle socket with room to
    // write does not wake the loop. After a failed write nothing is watched, and the entry stays
    // in held_ until its drop.
    watch(held);
}

// Brings the readiness set in line with the connection's state. A drained connection still reading
// wants readable, an undrained one both, one whose input ended writable alone, and a failed one
// nothing.
void IoThread::watch(Held& held) {
    std::uint32_t wanted = held.state.reading ? net::ReadinessSet::readable : 0;
    if (!held.state.failed && !held.connection->drained()) {
        wanted |= net::ReadinessSet::writable;
    }
    // Also keeps a socket that is not in the set from being removed: with `watched` and `wanted`
    // both 0 it returns here.
    if (wanted == held.watched) {
        return;
    }
    if (wanted == 0) {
        set_.remove(held.fd);
    } else if (held.watched == 0) {
        // `watched` at 0 means the socket is not in the set, so it is added; otherwise its entry
        // is changed.
        set_.add(held.fd, held.id, wanted);
    } else {
        set_.change(held.fd, held.id, wanted);
    }
    held.watched = wanted;
}

} // namespace ravo::server
