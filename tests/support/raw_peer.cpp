/*
 * Sends and receives raw bytes over one TCP socket, which the RawPeer owns from construction until
 * it is closed, reset, moved from or destroyed. Sending loops until the last byte is taken, while
 * reading gathers at most the count asked for and may come back short. le32 and raw_frame build
 * the bytes of a frame, for a test to send whole, cut or altered.
 */
#include "tests/support/raw_peer.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tests/support/test_socket_calls.hpp"

namespace ravo::test {

RawPeer RawPeer::connect(int port, int receive_buffer) {
    platform::SocketLibrary started;  // the socket is made before the peer holds its own reference
    SocketHandle fd = invalid_socket_handle;
    if (platform::open_tcp_socket(fd) != 0) {
        throw std::runtime_error("raw peer: socket failed");
    }
    // The peer owns fd from here on, so a throw below still closes it.
    RawPeer peer(fd);
    // This comes before connecting because TCP settles its window scaling in the handshake.
    if (receive_buffer > 0) {
        set_receive_buffer(fd, receive_buffer);
    }
    platform::Ipv4Address address;
    address.address = 0x7f000001;  // 127.0.0.1
    address.port = static_cast<std::uint16_t>(port);
    if (platform::connect_blocking(fd, address) != 0) {
        throw std::runtime_error("raw peer: connect failed");
    }
    return peer;
}

RawPeer::~RawPeer() {
    close();
}

void RawPeer::send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        std::ptrdiff_t count = platform::send_bytes(fd_, bytes.data(), bytes.size());
        if (count < 0 && platform::is_would_block(platform::last_socket_error())) {
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error("raw peer: send failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

std::string RawPeer::read_bytes(std::size_t count, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string bytes;
    char chunk[65536];
    while (bytes.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (!wait_readable(fd_, static_cast<int>(left.count()))) {
            continue;
        }
        // Asking for no more than is missing leaves later bytes in the socket for the next read.
        std::size_t wanted = std::min(sizeof chunk, count - bytes.size());
        std::ptrdiff_t got = platform::receive_bytes(fd_, chunk, wanted);
        // The end of the stream gives 0 and an error a negative count; both return the bytes
        // gathered so far.
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

void RawPeer::close() {
    if (fd_ != invalid_socket_handle) {
        platform::close_socket(fd_);
        fd_ = invalid_socket_handle;
    }
}

void RawPeer::reset() {
    if (fd_ != invalid_socket_handle) {
        set_linger_zero(fd_);
        close();
    }
}

std::string le32(unsigned value) {
    std::string bytes;
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xffu));
    }
    return bytes;
}

std::string raw_frame(std::string_view payload) {
    // The payload abc gives 03 00 00 00 61 62 63.
    return le32(static_cast<unsigned>(payload.size())) + std::string(payload);
}

} // namespace ravo::test
