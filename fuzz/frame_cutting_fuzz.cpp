// Arbitrary bytes arriving on a plain TCP connection, in arbitrary pieces:
// TcpConnection::receive hands out exactly the payloads that a plain
// reference reading of the stream finds, in order, raises ProtocolError
// "invalid frame length" exactly where the stream holds a bad prefix, and
// "partial frame on close" exactly when the peer closes inside a frame.
// The bytes travel through a local socket pair, so the real read path runs.
//
// Input layout: byte 0 holds flags (bit 0: the peer closes after the last
// byte; bits 1-2: how pieces are sized), byte 1 a piece-size seed, the rest
// is the stream.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/net/framing.hpp"
#include "shared/net/socket.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace {

// Frames of the stream as an independent reading finds them.
struct Reference {
    std::vector<std::string> payloads;
    std::size_t complete_bytes = 0;  // bytes of the frames in `payloads`
    bool bad_prefix = false;         // a prefix of 0 or above 65536 follows them
};

Reference read_reference(std::string_view stream) {
    Reference reference;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const std::uint32_t length = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        if (length == 0 || length > 65536) {
            reference.bad_prefix = true;
            break;
        }
        if (stream.size() - at - 4 < length) break;
        reference.payloads.emplace_back(stream.substr(at + 4, length));
        at += 4 + length;
    }
    reference.complete_bytes = at;
    return reference;
}

void check(bool condition) {
    if (!condition) std::abort();
}

std::size_t unread_bytes(int fd) {
    int pending = 0;
    check(::ioctl(fd, FIONREAD, &pending) == 0);
    return static_cast<std::size_t>(pending);
}

// Size of the next piece written to the socket.
std::size_t piece_size(unsigned mode, unsigned seed, std::size_t index) {
    switch (mode) {
    case 0: return 1;                                       // one byte per read
    case 1: return 1 + seed;                                // fixed pieces
    case 2: return 1 + (seed * (index + 1) * 2654435761u) % 5000;  // varying, across reads
    default: return 32768;  // large pieces (well inside the socket buffer)
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        check(n > 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The pure cutter agrees with the reference on the whole stream at once.
void check_cut_frames(std::string_view stream, const Reference& reference) {
    std::vector<std::string> messages;
    try {
        const std::size_t used = ravo::net::cut_frames(stream, messages);
        check(!reference.bad_prefix);
        check(used == reference.complete_bytes);
    } catch (const ravo::ProtocolError& error) {
        check(reference.bad_prefix);
        check(std::strcmp(error.what(), "invalid frame length") == 0);
    }
    check(messages == reference.payloads);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 200000) return 0;
    const bool close_at_end = (data[0] & 1u) != 0;
    const unsigned mode = (data[0] >> 1) & 3u;
    const unsigned seed = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    const Reference reference = read_reference(stream);
    check_cut_frames(stream, reference);

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    check(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) == 0);
    const int peer = fds[1];
    ravo::net::TcpConnection connection{ravo::net::Socket(fds[0]), nullptr};

    std::vector<std::string> received;
    bool raised = false;
    auto drain = [&] {
        // Each receive reads at most 4096 bytes; keep going until the socket
        // holds nothing more (and once more to see a close).
        for (int guard = 0; guard < 1000; ++guard) {
            std::vector<std::string> batch;
            try {
                batch = connection.receive();
            } catch (const ravo::ProtocolError& error) {
                raised = true;
                const std::string_view what = error.what();
                // Which of the two errors is decided below, against the reference.
                check(what == "invalid frame length" || what == "partial frame on close");
                if (what == "invalid frame length") {
                    check(reference.bad_prefix);
                } else {
                    check(close_at_end && connection.closed());
                }
                return;
            }
            for (std::string& message : batch) received.push_back(std::move(message));
            if (unread_bytes(fds[0]) == 0 && batch.empty()) return;
        }
        std::abort();  // no progress
    };

    std::size_t at = 0;
    for (std::size_t index = 0; at < stream.size() && !raised; ++index) {
        const std::size_t n = std::min(piece_size(mode, seed, index), stream.size() - at);
        write_all(peer, stream.substr(at, n));
        at += n;
        drain();
    }
    if (close_at_end && !raised) {
        ::close(peer);
        drain();
        check(connection.closed());
        // Later calls find nothing more and raise nothing.
        if (!raised) check(connection.receive().empty());
    } else {
        ::close(peer);
    }

    // Everything handed out is a prefix of the reference's frames, and all
    // of them when no error cut the reading short.
    check(received.size() <= reference.payloads.size());
    for (std::size_t i = 0; i < received.size(); ++i) check(received[i] == reference.payloads[i]);
    if (!raised) {
        check(!reference.bad_prefix);
        check(received.size() == reference.payloads.size());
        // A clean close leaves no incomplete frame behind.
        if (close_at_end) check(reference.complete_bytes == stream.size());
    } else if (!reference.bad_prefix) {
        // Only the close can raise then, and only with a tail left over.
        check(close_at_end && reference.complete_bytes != stream.size());
        check(received.size() == reference.payloads.size());
    }
    return 0;
}
