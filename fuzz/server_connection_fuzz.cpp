// One client connection's records, arbitrary ones included, against a
// running ravo server (gameplay data, bots and vehicles). The server may
// refuse and drop the connection but must never crash, leak or stop
// serving: every input ends by the client closing and the server closing
// its side in turn.
//
// The server offers no way in below its listening socket, so the target
// runs one Server on a thread for the whole fuzzing run and plays the
// client over 127.0.0.1.
//
// Input layout:
//   byte 0: bits 0-1 the prelude the harness plays before the input's
//           records (0 none; 1 Hello, until the Welcome; 2 and the Join,
//           until the BaselineEnd; 3 and the BaselineAck, until
//           SessionActive); bit 2 a Login "alice" after the prelude; bit 3
//           the harness sends a Leave at the end; bit 4 the client resets
//           the connection instead of closing it.
//   byte 1: the capability offer of the prelude's Hello (low 8 bits; 0x400
//           is added when bit 5 of byte 0 is set).
//   then records: a 2-byte little-endian length and that many bytes. A
//   record that decodes has the placeholders session 77, entity 9,
//   control 3 and world frame 1 replaced by the values of the Welcome, so
//   that in-session records get past the session checks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/event_log.hpp"
#include "server/server.hpp"
#include "server/server_options.hpp"
#include "shared/net/framing.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/protocol_error.hpp"
#include "shared/protocol/record.hpp"

namespace {

constexpr std::uint64_t placeholder_session = 77;
constexpr std::uint64_t placeholder_entity = 9;
constexpr std::uint64_t placeholder_control = 3;
constexpr std::uint64_t placeholder_frame = 1;

struct Harness {
    std::string data_dir;
    std::FILE* events_out = nullptr;
    std::unique_ptr<ravo::server::EventLog> events;
    std::unique_ptr<ravo::server::Server> server;
    std::atomic<bool> stop{false};
    std::thread thread;
    int port = 0;
};

Harness* harness = nullptr;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "server_connection_fuzz: %s\n", what);
        std::abort();
    }
}

void stop_server() {
    if (harness == nullptr) return;
    harness->stop = true;
    if (harness->thread.joinable()) harness->thread.join();
    harness->server.reset();
    harness->events.reset();
    if (harness->events_out != nullptr) std::fclose(harness->events_out);
    std::remove((harness->data_dir + "/accounts").c_str());
    ::rmdir(harness->data_dir.c_str());
    delete harness;
    harness = nullptr;
}

void start_server() {
    harness = new Harness;
    char dir[] = "/tmp/ravo-server-fuzz-XXXXXX";
    check(::mkdtemp(dir) != nullptr, "mkdtemp");
    harness->data_dir = dir;
    std::ofstream(harness->data_dir + "/accounts") << "alice open\nbob open\ncarol token\n";

    ravo::server::ServerOptions options;
    options.transport.host = "127.0.0.1";
    options.port = 0;
    options.tick_rate = 120;  // a dropped connection is closed on the next tick
    options.capacity = 64;
    options.data_dir = harness->data_dir;
    options.bots = 4;
    options.vehicles = 4;
    options.status_per_second = 1000000;
    // The server's event lines are not looked at; set RAVO_FUZZ_EVENTS to
    // a file name to keep them.
    const char* events_path = std::getenv("RAVO_FUZZ_EVENTS");
    harness->events_out = std::fopen(events_path != nullptr ? events_path : "/dev/null", "w");
    check(harness->events_out != nullptr, "events file");
    harness->events = std::make_unique<ravo::server::EventLog>(harness->events_out);
    harness->server = std::make_unique<ravo::server::Server>(options, *harness->events);
    harness->port = harness->server->start();
    harness->thread = std::thread([] { harness->server->run(harness->stop); });
    std::atexit(stop_server);
}

// The client side of one connection: a blocking socket with bounded waits.
class Client {
public:
    Client() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(fd_ >= 0, "socket");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(harness->port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
              "connect");
    }
    ~Client() { ::close(fd_); }

    // Writes the whole frame, reading (and keeping) what arrives meanwhile
    // so that neither side blocks the other. False once the server is gone.
    bool send(std::string_view payload) {
        const std::string frame = ravo::net::make_frame(payload);
        std::string_view rest = frame;
        for (int guard = 0; !rest.empty() && guard < 1000; ++guard) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if ((p.revents & POLLIN) != 0 && !read_some()) return false;
            if ((p.revents & POLLOUT) != 0) {
                const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
                if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
            }
            if ((p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0) return false;
        }
        return rest.empty();
    }

    // Waits (at most `limit_ms`) for a record of `type`; the records before
    // it are taken in as well. Returns it, or nothing when the connection
    // ends or the time runs out.
    bool wait_for(ravo::MessageType type, std::uint64_t limit_ms, ravo::Message& found) {
        const std::uint64_t until = ravo::now_ms() + limit_ms;
        while (true) {
            for (; taken_ < records_.size(); ++taken_) {
                try {
                    const ravo::Message message = ravo::decode_record(records_[taken_]);
                    if (message.type == ravo::message_type_id(type)) {
                        found = message;
                        ++taken_;
                        return true;
                    }
                } catch (const ravo::ProtocolError&) {
                    check(false, "the server sent a record that does not decode");
                }
            }
            const std::uint64_t now = ravo::now_ms();
            if (eof_ || now >= until) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(until - now)) > 0 && !read_some()) return false;
        }
    }

    // Half-closes and waits (at most `limit_ms`) for the server to close.
    bool finish(bool reset, std::uint64_t limit_ms) {
        if (reset) {
            linger l{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return true;  // the destructor's close sends the reset
        }
        ::shutdown(fd_, SHUT_WR);
        const std::uint64_t until = ravo::now_ms() + limit_ms;
        while (!eof_) {
            const std::uint64_t now = ravo::now_ms();
            if (now >= until) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(until - now)) > 0 && !read_some()) break;
        }
        return true;
    }

private:
    // One read; false at the end of the stream or on a reset.
    bool read_some() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            eof_ = true;
            return false;
        }
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            // The server frames what it sends correctly, whatever it got.
            std::size_t used = 0;
            try {
                used = ravo::net::cut_frames(buffer_, records_);
            } catch (const ravo::ProtocolError&) {
                check(false, "the server sent an invalid frame");
            }
            buffer_.erase(0, used);
            // Only the records not looked at yet are worth keeping.
            if (taken_ > 256) {
                records_.erase(records_.begin(), records_.begin() + static_cast<long>(taken_));
                taken_ = 0;
            }
        }
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
    std::vector<std::string> records_;
    std::size_t taken_ = 0;
    bool eof_ = false;
};

ravo::Message make(ravo::MessageType type, std::uint64_t session = 0) {
    ravo::Message message;
    message.type = ravo::message_type_id(type);
    message.session = session;
    return message;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 65536) return 0;
    const unsigned config = data[0];
    const unsigned prelude = config & 3u;
    std::uint64_t offer = data[1];
    if ((config & 0x20u) != 0) offer |= 0x400;

    Client client;
    ravo::Message welcome;
    bool joined = true;  // the prelude went as far as asked
    if (prelude >= 1) {
        ravo::Message hello = make(ravo::MessageType::Hello);
        hello.protocol = 1;
        hello.revision = 2;
        hello.capabilities = offer;
        hello.compatibility = "headless";
        joined = client.send(ravo::encode_record(hello)) &&
                 client.wait_for(ravo::MessageType::Welcome, 2000, welcome);
    }
    if (joined && prelude >= 2) {
        ravo::Message end;
        joined = client.send(ravo::encode_record(make(ravo::MessageType::Join, welcome.session))) &&
                 client.wait_for(ravo::MessageType::BaselineEnd, 2000, end);
        if (joined && prelude >= 3) {
            ravo::Message ack = end;
            ack.type = ravo::message_type_id(ravo::MessageType::BaselineAck);
            ravo::Message active;
            joined = client.send(ravo::encode_record(ack)) &&
                     client.wait_for(ravo::MessageType::SessionActive, 2000, active);
        }
    }
    if (joined && prelude >= 3 && (config & 4u) != 0) {
        ravo::Message login = make(ravo::MessageType::Login, welcome.session);
        login.text = "alice";
        joined = client.send(ravo::encode_record(login));
    }

    std::size_t at = 2;
    bool open = joined;
    while (open && size - at >= 2) {
        const std::size_t length = std::size_t{data[at]} | std::size_t{data[at + 1]} << 8;
        at += 2;
        const std::size_t take = std::min(length, size - at);
        std::string record(reinterpret_cast<const char*>(data) + at, take);
        at += take;
        if (record.empty()) continue;
        if (welcome.session != 0) {
            try {
                ravo::Message message = ravo::decode_record(record);
                bool changed = false;
                if (message.session == placeholder_session) {
                    message.session = welcome.session;
                    changed = true;
                }
                if (message.entity == placeholder_entity) {
                    message.entity = welcome.entity;
                    changed = true;
                }
                if (message.control == placeholder_control) {
                    message.control = welcome.control;
                    changed = true;
                }
                if (message.world_frame == placeholder_frame) {
                    message.world_frame = welcome.world_frame;
                    message.frame_epoch = welcome.frame_epoch;
                    changed = true;
                }
                if (changed) record = ravo::encode_record(message);
            } catch (const ravo::ProtocolError&) {
                // sent as it is
            }
        }
        open = client.send(record);
    }
    if (open && (config & 8u) != 0 && welcome.session != 0) {
        open = client.send(ravo::encode_record(make(ravo::MessageType::Leave, welcome.session)));
    }
    // The server must close its side soon after the client's close, and
    // answer a new connection afterwards (it did not stop serving).
    const bool closed = client.finish((config & 0x10u) != 0, 3000);
    check(closed, "the server kept the connection open after the client closed it");
    if (size % 64 == 0) {
        Client probe;
        ravo::Message query = make(ravo::MessageType::StatusQuery);
        query.request = 1;
        ravo::Message reply;
        check(probe.send(ravo::encode_record(query)) &&
                  probe.wait_for(ravo::MessageType::StatusReply, 3000, reply),
              "the server no longer answers a status query");
    }
    return 0;
}
