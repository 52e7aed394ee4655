/*
 * Opens loopback TCP connections and writes framed records to them. An address built here can
 * serve as the source of a connection, and the hello as a message to send on it. The caller owns
 * the returned descriptor; no state is kept between calls.
 */
#include "bench/load_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "shared/net/framing.hpp"
#include "shared/protocol/record.hpp"

namespace ravo::bench {

int connect_from(int port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 stays in place, so bind fixes only the source address and the kernel picks the port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is still blocking here, so connect finishes before O_NONBLOCK is set.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string loopback_address(int block, std::uint32_t i) {
    // n runs from 1 to 65535: i = 255 gives 127.B.1.0, and i = 65535 wraps to 127.B.0.1.
    const std::uint32_t n = i % 65535 + 1;
    return "127." + std::to_string(block) + "." + std::to_string(n >> 8) + "." + std::to_string(n & 0xFF);
}

bool send_record(int fd, const Message& message) {
    const std::string frame = net::make_frame(encode_record(message));
    std::size_t at = 0;
    // Partial writes use up tries too.
    for (int tries = 0; at < frame.size() && tries < 1000; ++tries) {
        const ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            std::this_thread::yield();
        }
    }
    // After false, part of the frame may already be sent, so another record would start mid-frame.
    return at == frame.size();
}

Message load_hello(bool gameplay) {
    Message hello;
    hello.type = message_type_id(MessageType::Hello);
    hello.protocol = 1;
    hello.revision = 2;
    // 0xF with gameplay, 0xD without.
    hello.capabilities = 0x1 | 0x4 | 0x8 | (gameplay ? 0x2 : 0x0);  // marker, shared world, tags, gameplay
    hello.compatibility = "headless";
    return hello;
}

} // namespace ravo::bench
