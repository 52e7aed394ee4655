#pragma once

// A listening socket on 127.0.0.1 that never answers: its accept queue is
// full (backlog 0, filled by connections of its own that nobody accepts),
// so the system drops further connection requests and the connecting side
// keeps retrying, as it would against an address that drops every packet.

#include <vector>

#include "shared/platform/socket_handle.hpp"
#include "shared/platform/sockets.hpp"

namespace ravo::test {

class FullListener {
public:
    // Raises std::runtime_error when the socket cannot be made.
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    int port() const { return port_; }
    // Takes the queued connections, making room for a retried request.
    void drain();

private:
    platform::SocketLibrary socket_library_;
    SocketHandle listener_ = invalid_socket_handle;
    int port_ = 0;
    std::vector<SocketHandle> held_;
};

} // namespace ravo::test
