// The readiness set on epoll: a set is an epoll descriptor, and a set held
// by another is its descriptor in the other's interest list.

#include "shared/net/readiness_set.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/net/socket.hpp"

namespace ravo::net {
namespace {

// Other bits of `interest` are ignored. With neither bit set epoll still reports errors and
// hang-ups of the socket.
std::uint32_t epoll_interest(std::uint32_t interest) {
    std::uint32_t events = 0;
    if ((interest & ReadinessSet::readable) != 0) {
        events |= EPOLLIN;
    }
    if ((interest & ReadinessSet::writable) != 0) {
        events |= EPOLLOUT;
    }
    return events;
}

// The key travels in the event's data and comes back unchanged from epoll_wait, so wait needs no
// table from sockets to keys.
void control(int set, int operation, int socket, std::uint64_t key, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    if (::epoll_ctl(set, operation, socket, &event) != 0) {
        throw_socket_error(errno);
    }
}

} // namespace

ReadinessSet::ReadinessSet() : handle_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (handle_ < 0) {
        throw_socket_error(errno);
    }
}

ReadinessSet::~ReadinessSet() {
    ::close(handle_);
}

// epoll refuses to add a descriptor twice and to modify one it does not hold, so calling add and
// change the wrong way round raises.
void ReadinessSet::add(SocketHandle socket, std::uint64_t key, std::uint32_t interest) {
    control(handle_, EPOLL_CTL_ADD, socket, key, epoll_interest(interest));
}

void ReadinessSet::change(SocketHandle socket, std::uint64_t key, std::uint32_t interest) {
    control(handle_, EPOLL_CTL_MOD, socket, key, epoll_interest(interest));
}

// The result is dropped, so removing a socket that is not in the set does nothing.
void ReadinessSet::remove(SocketHandle socket) noexcept {
    ::epoll_ctl(handle_, EPOLL_CTL_DEL, socket, nullptr);
}

// An epoll descriptor polls as readable while events are pending in it, so EPOLLIN is the only
// interest needed.
void ReadinessSet::hold(ReadinessSet& inner, std::uint64_t key) {
    control(handle_, EPOLL_CTL_ADD, inner.handle_, key, EPOLLIN);
}

void ReadinessSet::wait(int timeout_ms, std::size_t limit, std::vector<std::uint64_t>& keys) {
    keys.clear();
    // epoll_wait rejects a maximum of 0 events.
    if (limit == 0) {
        limit = 1;
    }
    events_.resize(limit * sizeof(epoll_event));
    const int ready = ::epoll_wait(handle_, reinterpret_cast<epoll_event*>(events_.data()),
                                   static_cast<int>(limit), timeout_ms);
    // After a signal `ready` is -1: the loop does not run and `keys` stays empty.
    for (int i = 0; i < ready; ++i) {
        epoll_event event{};
        // Copied out rather than read in place, since events_ is a plain char buffer.
        std::memcpy(&event, events_.data() + static_cast<std::size_t>(i) * sizeof event, sizeof event);
        keys.push_back(event.data.u64);
    }
}

} // namespace ravo::net
