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
    // A send handed to completions counts as queued until it completes.
    bool drained() const override { return queue_.empty() && flight_done_ == flight_.size(); }
    std::uint64_t queued_bytes() const override { return queue_.bytes() + (flight_.size() - flight_done_); }
    std::uint64_t queued_frames() const override {
        return queue_.frames() + (flight_frames_.size() - flight_next_);
    }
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

    // ---- Driven by completions ----
    // A loop that reads and writes the socket itself through a completion
    // queue (io_uring) takes a plain connection over: from then on receive
    // and flush make no socket call. The loop feeds what its receive
    // completions bring (arrived, arrival_ended); receive_views cuts those
    // bytes exactly as it cuts what a read brings, with the same checks.
    // For a send the loop takes the bytes of one submission and reports
    // its completion (sent, send_failed); flush then reports the frames
    // completions wrote and raises a failed send as a failed write.

    // Whoever drives the connection by completions; told when the
    // connection is destroyed, so that no completion reaches it afterwards.
    class CompletionOwner {
    public:
        // `connection` (driven under `key`) is being destroyed: the owner
        // forgets it, stops its receive and takes over the bytes of a send
        // still in flight (release_submission).
        virtual void release(TcpConnection& connection, std::uint64_t key) noexcept = 0;

    protected:
        ~CompletionOwner() = default;
    };

    // Hands the socket's I/O to `owner` (may be null: nobody to tell).
    // Raises std::logic_error "only a plain connection can be driven by
    // completions" unless the state is plain.
    void drive_by_completions(CompletionOwner* owner, std::uint64_t key);
    bool completion_driven() const noexcept { return driven_; }
    // Asks the cache for the bytes arrived and not yet received (the first
    // few lines), for a caller that turns many connections in a row.
    void prefetch_arrivals() const noexcept;
    // The owner is gone before the connection: nothing is told at the end.
    void forget_completion_owner() noexcept { owner_ = nullptr; }

    // Bytes for a submission are there: the rest of a short send or a
    // queued frame, and no send is in flight.
    bool wants_submission() const noexcept {
        return !in_flight_ && (flight_done_ != flight_.size() || !queue_.empty());
    }
    bool send_in_flight() const noexcept { return in_flight_; }
    // The bytes of one send: the rest of a short send, then frames taken
    // out of the queue (at most 64 frames, or fewer once 64 KiB are there),
    // copied into a buffer of the send's own. Frames taken no longer count
    // against the queue's 256 entries, and a keyed send no longer replaces
    // them: they are as good as written. The range stays valid and
    // unchanged until sent, send_failed or release_submission; empty when
    // there is nothing to send. Only while no send is in flight.
    ByteRange submission();
    // The send completed with `count` bytes written (fewer than handed out
    // is a short send: the rest goes with the next submission). A count of
    // 0 fails as a write that takes nothing.
    void sent(std::size_t count);
    // The send failed with `error_number`: flush raises it as a failed
    // write would ("connection closed while sending" for a peer gone).
    void send_failed(int error_number);
    // The owner takes over the buffer of a send in flight (empty when none
    // is): its bytes stay where they are until the owner frees them.
    std::vector<char> release_submission() noexcept;
    // A receive completion's bytes, in arrival order.
    void arrived(std::string_view bytes);
    // The receive ended: `error_number` 0 when the peer closed, else the
    // error. The next receive takes the frames that came before it first.
    void arrival_ended(int error_number);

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
    // receive_views of a connection driven by completions: the bytes that
    // arrived, then the end of the stream if it came. The views show into
    // the receive buffer itself; what they show is dropped from it at the
    // next arrival or receive (drop_consumed).
    void take_arrivals(std::vector<std::string_view>& views);
    void drop_consumed();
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

    // Driven by completions (see drive_by_completions).
    bool driven_ = false;
    CompletionOwner* owner_ = nullptr;
    std::uint64_t owner_key_ = 0;
    // The bytes handed to sends: written up to flight_done_; in flight
    // from there while in_flight_.
    std::vector<char> flight_;
    std::size_t flight_done_ = 0;
    bool in_flight_ = false;
    // Per frame in flight_: where it ends, and its payload size.
    struct FlightFrame {
        std::size_t end = 0;
        std::size_t payload = 0;
    };
    std::vector<FlightFrame> flight_frames_;
    std::size_t flight_next_ = 0;  // the first frame not yet written whole
    SendCounters written_;         // by completions, until the next flush
    int send_error_ = 0;
    bool send_failed_ = false;
    std::size_t consumed_ = 0;       // receive buffer bytes the last views showed
    bool arrivals_waiting_ = false;  // arrived bytes or an end not yet received
    bool arrival_ended_ = false;
    int arrival_error_ = 0;
};

} // namespace ravo::net
