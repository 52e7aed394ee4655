#pragma once

// A plain blocking TCP socket on 127.0.0.1 for tests that must put exact
// bytes on the wire (malformed frames, partial frames, byte-by-byte
// delivery) or read them back unframed.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/platform/socket_handle.hpp"
#include "shared/platform/sockets.hpp"

namespace ravo::test {

class RawPeer {
public:
    // Connects to 127.0.0.1:port (blocking). A non-zero `receive_buffer`
    // sets the socket's receive buffer size first (to make a sender's
    // writes stop early). Raises std::runtime_error on failure.
    static RawPeer connect(int port, int receive_buffer = 0);
    // Takes over a connected socket.
    explicit RawPeer(SocketHandle fd) : fd_(fd) {}
    ~RawPeer();
    RawPeer(RawPeer&& other) noexcept : fd_(other.fd_) { other.fd_ = invalid_socket_handle; }
    RawPeer& operator=(RawPeer&&) = delete;
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Writes all of `bytes` (blocking). Raises std::runtime_error on failure.
    void send_bytes(std::string_view bytes);
    // Reads until `count` bytes arrived, the peer closed or `limit` passed;
    // returns what was read.
    std::string read_bytes(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    // Closes the socket now (an orderly close: the peer reads the end).
    void close();
    // Closes with a reset instead of an orderly close (linger 0).
    void reset();

    SocketHandle fd() const { return fd_; }

private:
    platform::SocketLibrary socket_library_;  // Windows: sockets need it started
    SocketHandle fd_ = invalid_socket_handle;
};

// The frame of `payload` as the transport writes it (4-byte little-endian
// length, then the payload); no length checks, for building bad input too.
std::string raw_frame(std::string_view payload);
// Four little-endian bytes of `value`.
std::string le32(unsigned value);

} // namespace ravo::test
