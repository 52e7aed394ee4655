/*
 * Builds a loopback listener and fills its accept queue with non-blocking connects of its own, so
 * that a later connect stays pending until drain() accepts what is queued. Fillers and accepted
 * sockets both end up in held_, which the destructor closes before the listener.
 */
#include "tests/support/full_listener.hpp"

#include <cstdint>
#include <stdexcept>

namespace ravo::test {
namespace {

// More than the queue of a backlog-0 listener holds on any system.
constexpr int fillers = 4;

} // namespace

FullListener::FullListener() {
    platform::Ipv4Address address;
    address.address = 0x7f000001;  // 127.0.0.1
    // The port is read back after binding because the fillers connect to it. The listener is
    // non-blocking so that drain() stops at an empty queue instead of waiting for the next
    // connection.
    if (platform::open_tcp_socket(listener_) != 0 || platform::bind_socket(listener_, address) != 0 ||
        platform::listen_socket(listener_, 0) != 0 || platform::local_port(listener_, port_) != 0 ||
        platform::set_non_blocking(listener_) != 0) {
        platform::close_socket(listener_);
        throw std::runtime_error("full listener");
    }
    address.port = static_cast<std::uint16_t>(port_);
    for (int i = 0; i < fillers; ++i) {
        SocketHandle filler = invalid_socket_handle;
        if (platform::open_tcp_socket(filler) != 0) {
            continue;
        }
        held_.push_back(filler);
        if (platform::set_non_blocking(filler) == 0) {
            platform::connect_start(filler, address);
        }
    }
}

FullListener::~FullListener() {
    for (SocketHandle socket : held_) {
        platform::close_socket(socket);
    }
    platform::close_socket(listener_);
}

void FullListener::drain() {
    for (SocketHandle accepted = invalid_socket_handle; platform::accept_socket(listener_, accepted) == 0;) {
        held_.push_back(accepted);
    }
}

} // namespace ravo::test
