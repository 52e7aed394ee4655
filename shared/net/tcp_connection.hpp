#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/send_queue.hpp"
#include "shared/net/socket.hpp"
#include "shared/tls/server/peer_detector.hpp"
#include "shared/tls/session.hpp"

namespace ravo::net {

// Where a connection stands with TLS. Plain and established are the only
// states ready for payload traffic.
enum class ConnectionState : std::int32_t {
    plain = 0,        // no TLS
    detecting = 1,    // accepted by a TLS server: waiting to see whether the peer speaks TLS
    handshaking = 2,  // TLS handshake in progress
    established = 3,  // TLS session established
};

// A framed message connection over one non-blocking TCP socket, optionally
// carrying TLS. Made by TcpEndpoint::connect and TcpEndpoint::accept.
class TcpConnection final : public Connection {
public:
    // Takes over `socket` (already non-blocking, no-delay). Without a
    // context the connection is plain; a server context starts detection,
    // a client context starts the handshake.
    TcpConnection(Socket socket, std::shared_ptr<tls::Context> context);
    ~TcpConnection() override;

    std::vector<std::string> receive() override;
    // The views show into one buffer per thread: a chunk read straight from
    // the socket while no frame is incomplete, else a copy of this
    // connection's buffered bytes. Only an incomplete frame at the end stays
    // with the connection.
    const std::vector<std::string_view>& receive_views() override;
    void send(std::string payload, std::uint64_t key = 0) override;
    // A plain connection points at `tail`; TLS and a connection still
    // detecting copy it.
    void send_shared(std::string_view head, std::string_view tail, std::uint64_t key = 0) override;
    void release_shared() override { queue_.release_shared(); }
    void flush(SendCounters* counters = nullptr) override;
    bool closed() const override { return closed_; }
    bool drained() const override { return queue_.empty(); }
    std::uint64_t queued_bytes() const override { return queue_.bytes(); }
    std::uint64_t queued_frames() const override { return queue_.frames(); }
    bool secure() const override { return state_ == ConnectionState::established; }
    bool verified() const override { return verified_; }
    std::string peer_pin() const override { return peer_pin_; }
    void set_frame_limit(std::size_t bytes) override { frame_limit_ = bytes; }
    bool input_buffered() const override;

    ConnectionState state() const { return state_; }
    // Plain or established: queued frames can be written.
    bool carries_payload() const noexcept {
        return state_ == ConnectionState::plain || state_ == ConnectionState::established;
    }
    // Bytes the receive buffer holds room for (what an incomplete frame costs).
    std::size_t receive_capacity() const noexcept { return receive_buffer_.capacity(); }
    // The socket's handle, for a caller that waits for readiness itself.
    SocketHandle native_handle() const noexcept { return socket_.fd(); }
    // For a caller that reads and writes the socket of a plain connection
    // itself from now on: the bytes of the incomplete frame received so far,
    // which the connection forgets, and the queue of its outgoing frames,
    // which the caller writes from then on.
    std::string take_partial_frame() {
        std::string bytes;
        bytes.swap(receive_buffer_);
        return bytes;
    }
    SendQueue& send_queue() noexcept { return queue_; }

private:
    // Outcome of one write attempt on the socket or the TLS session.
    struct WriteResult {
        std::size_t taken = 0;  // bytes accepted
        bool stopped = false;   // the network (or TLS layer) takes no more now
    };

    // Cuts the complete frames of a chunk just read, with nothing buffered
    // before it, into `views`; an incomplete frame at its end is kept.
    void cut_fresh(std::string_view fresh, std::vector<std::string_view>& views);
    // Cuts the complete frames out of the receive buffer into `views`, which
    // show into `copy`, a copy of the buffer.
    void cut_buffered(std::string& copy, std::vector<std::string_view>& views);
    // Fits the receive buffer to the incomplete frame it holds.
    void fit_receive_buffer();

    // Readiness: plain and established are ready at once; detecting and
    // handshaking make one step. False: not ready for payload traffic yet.
    bool advance();
    // Detection step of an accepted connection: peeks at the first two bytes
    // (16 03 starts TLS, anything else is plain). A peer that shows only a
    // lone 0x16 is closed once it stops sending or after
    // tls::lone_handshake_byte_limit_ms.
    bool detect_step();

    // One plain read into `chunk` (read_chunk_size bytes); `fresh` shows
    // what was read (empty at the end of the stream or when nothing was
    // pending). False when the connection was reset (closed set, receive
    // buffer emptied).
    bool read_plain(char* chunk, std::string_view& fresh);
    // One plain write of the queue's next frames; raises on failure.
    WriteResult write_plain();

    // TLS touch points, kept together in tcp_tls.cpp.
    void init_tls();                   // construction with a context: detecting or handshaking
    void start_tls(bool server_role);  // creates the TLS session; state handshaking
    bool handshake_step();             // one non-blocking handshake step
    void read_tls();                   // up to 64 reads into the receive buffer
    WriteResult write_tls(std::string_view bytes);
    void close_tls();                  // close notification, once, no waiting

    Socket socket_;
    std::string receive_buffer_;  // at most one incomplete frame between calls
    std::size_t frame_limit_;     // the largest payload the peer may announce
    SendQueue queue_;             // frames, written count, TLS write pending
    std::shared_ptr<tls::Context> context_;
    std::unique_ptr<tls::Session> session_;  // released before the socket closes
    tls::PeerDetector detector_;             // accepted by a TLS server: plain or TLS
    ConnectionState state_ = ConnectionState::plain;
    bool verified_ = false;
    std::string peer_pin_;
    bool closed_ = false;
};

} // namespace ravo::net
