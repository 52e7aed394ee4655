#include "shared/net/tcp_connection.hpp"

#include <algorithm>
#include <stdexcept>

#include "shared/net/framing.hpp"
#include "shared/platform/prefetch.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo::net {
namespace {

constexpr std::size_t read_chunk_size = 4096;
// Frames handed to the kernel by one write: a server tick's updates for one
// client go out in one system call instead of one call per frame.
constexpr std::size_t gather_limit = 64;
// Ranges of one gathered write: two per frame with a shared tail.
constexpr std::size_t gather_ranges = 2 * gather_limit;
// A submission takes frames until it holds this many bytes.
constexpr std::size_t submission_bytes = 64 * 1024;
// A send buffer that once held a backlog is given back when it empties.
constexpr std::size_t kept_flight_size = 4 * submission_bytes;

// What the connections of one thread hand out by receive_views: the views
// of the last call and the bytes they show.
struct ReceiveScratch {
    char chunk[read_chunk_size];
    std::string buffered;  // a copy of a connection's buffered bytes
    std::vector<std::string_view> views;
};

ReceiveScratch& receive_scratch() {
    thread_local ReceiveScratch scratch;
    return scratch;
}

} // namespace

TcpConnection::TcpConnection(Socket socket, std::shared_ptr<tls::Context> context)
    : socket_(std::move(socket)), frame_limit_(max_payload_size), context_(std::move(context)) {
    if (context_) {
        init_tls();
    }
}

TcpConnection::~TcpConnection() {
    if (owner_ != nullptr) {
        owner_->release(*this, owner_key_);
    }
    if (state_ == ConnectionState::established) {
        close_tls();
    }
    // Queued frames are dropped; the socket closes with the default behaviour.
}

bool TcpConnection::advance() {
    switch (state_) {
    case ConnectionState::plain:
    case ConnectionState::established:
        return true;
    case ConnectionState::detecting:
        return detect_step();
    case ConnectionState::handshaking:
        return handshake_step();
    }
    return false;
}

void TcpConnection::send(std::string payload, std::uint64_t key) {
    queue_.push(payload, key);
}

void TcpConnection::send_shared(std::string_view head, std::string_view tail, std::uint64_t key) {
    if (state_ == ConnectionState::plain) {
        queue_.push_shared(head, tail, key);
    } else {
        queue_.push(head, tail, key);
    }
}

void TcpConnection::flush(SendCounters* counters) {
    if (driven_) {
        if (send_failed_) {
            if (platform::is_gone_while_sending(send_error_)) {
                throw std::runtime_error("connection closed while sending");
            }
            throw_socket_error(send_error_);
        }
        if (counters != nullptr) {
            counters->frames += written_.frames;
            counters->payload_bytes += written_.payload_bytes;
        }
        written_ = SendCounters{};
        return;
    }
    if (!advance() || queue_.empty()) {
        return;
    }
    const bool tls = state_ == ConnectionState::established;
    while (!queue_.empty()) {
        WriteResult result = tls ? write_tls(queue_.unwritten()) : write_plain();
        if (result.stopped) {
            queue_.set_write_pending(tls);
            return;
        }
        // A gathered write may complete several frames and part of another.
        std::size_t taken = result.taken;
        while (taken > 0) {
            std::size_t frame_size = queue_.front_size();
            std::size_t rest = queue_.front_unwritten();
            std::size_t step = taken < rest ? taken : rest;
            taken -= step;
            if (!queue_.advance(step)) {
                return;
            }
            if (counters != nullptr) {
                counters->frames += 1;
                counters->payload_bytes += frame_size - frame_prefix_size;
            }
        }
    }
}

TcpConnection::WriteResult TcpConnection::write_plain() {
    ByteRange ranges[gather_ranges];
    const std::size_t used = queue_.gather(gather_limit, ranges, gather_ranges);
    std::ptrdiff_t count = used == 1 ? platform::send_bytes(socket_.fd(), ranges[0].data, ranges[0].size)
                                     : platform::send_ranges(socket_.fd(), ranges, used);
    if (count > 0) {
        return WriteResult{static_cast<std::size_t>(count), false};
    }
    int error_number = count < 0 ? platform::last_socket_error() : 0;
    if (count < 0 && platform::is_gone_while_sending(error_number)) {
        throw std::runtime_error("connection closed while sending");
    }
    if (count < 0 && platform::is_would_block(error_number)) {
        return WriteResult{0, true};
    }
    throw_socket_error(error_number);
}

std::vector<std::string> TcpConnection::receive() {
    const std::vector<std::string_view>& views = receive_views();
    return std::vector<std::string>(views.begin(), views.end());
}

const std::vector<std::string_view>& TcpConnection::receive_views() {
    ReceiveScratch& scratch = receive_scratch();
    scratch.views.clear();
    if (!advance()) {
        return scratch.views;
    }
    if (driven_) {
        take_arrivals(scratch.views);
        return scratch.views;
    }
    if (state_ == ConnectionState::established) {
        read_tls();
        cut_buffered(scratch.buffered, scratch.views);
    } else {
        std::string_view fresh;
        if (!read_plain(scratch.chunk, fresh)) {
            return scratch.views;
        }
        if (receive_buffer_.empty()) {
            cut_fresh(fresh, scratch.views);
        } else {
            receive_buffer_.append(fresh);
            cut_buffered(scratch.buffered, scratch.views);
        }
    }
    if (closed_ && !receive_buffer_.empty()) {
        throw ProtocolError("partial frame on close");
    }
    return scratch.views;
}

void TcpConnection::cut_fresh(std::string_view fresh, std::vector<std::string_view>& views) {
    std::size_t consumed = 0;
    try {
        consumed = cut_frames(fresh, views, frame_limit_);
    } catch (...) {
        receive_buffer_.append(fresh);  // as when the chunk was buffered first
        throw;
    }
    receive_buffer_.append(fresh.substr(consumed));
    fit_receive_buffer();
}

void TcpConnection::cut_buffered(std::string& copy, std::vector<std::string_view>& views) {
    const std::size_t first = frame_size_at(receive_buffer_);
    if (first == 0 || first > receive_buffer_.size()) {
        // No complete frame yet: only the prefix is checked, nothing copied.
        (void)cut_frames(receive_buffer_, views, frame_limit_);
    } else {
        copy.assign(receive_buffer_);
        receive_buffer_.erase(0, cut_frames(copy, views, frame_limit_));
    }
    fit_receive_buffer();
}

void TcpConnection::fit_receive_buffer() {
    // What is left is one incomplete frame of a checked length: the buffer
    // is fitted to that frame, instead of growing by doubling and keeping
    // up to 128 KiB for as long as the connection lives.
    if (receive_buffer_.empty()) {
        if (receive_buffer_.capacity() > 2 * read_chunk_size) {
            std::string().swap(receive_buffer_);
        }
        return;
    }
    const std::size_t wanted = std::max(frame_size_at(receive_buffer_), frame_prefix_size);
    if (receive_buffer_.capacity() < wanted) {
        receive_buffer_.reserve(wanted);
    } else if (receive_buffer_.capacity() > 2 * wanted + read_chunk_size) {
        std::string fitted;
        fitted.reserve(wanted);
        fitted.assign(receive_buffer_);
        receive_buffer_.swap(fitted);
    }
}

bool TcpConnection::read_plain(char* chunk, std::string_view& fresh) {
    std::ptrdiff_t count = platform::receive_bytes(socket_.fd(), chunk, read_chunk_size);
    if (count > 0) {
        fresh = std::string_view(chunk, static_cast<std::size_t>(count));
        return true;
    }
    if (count == 0) {
        closed_ = true;
        return true;
    }
    int error_number = platform::last_socket_error();
    if (platform::is_connection_gone(error_number)) {
        closed_ = true;
        receive_buffer_.clear();
        return false;
    }
    if (platform::is_would_block(error_number)) {
        return true;
    }
    throw_socket_error(error_number);
}

void TcpConnection::drive_by_completions(CompletionOwner* owner, std::uint64_t key) {
    if (state_ != ConnectionState::plain) {
        throw std::logic_error("only a plain connection can be driven by completions");
    }
    driven_ = true;
    owner_ = owner;
    owner_key_ = key;
}

ByteRange TcpConnection::submission() {
    if (in_flight_) {
        throw std::logic_error("a send is still in flight");
    }
    // Whole frames (or the unwritten rest of one a plain write began),
    // each with its shared tail, copied out of the queue.
    std::size_t taken = 0;
    while (!queue_.empty() && taken < gather_limit && flight_.size() - flight_done_ < submission_bytes) {
        ByteRange ranges[2];
        const std::size_t used = queue_.gather(1, ranges, 2);
        for (std::size_t i = 0; i < used; ++i) {
            flight_.insert(flight_.end(), ranges[i].data, ranges[i].data + ranges[i].size);
        }
        flight_frames_.push_back(FlightFrame{flight_.size(), queue_.front_size() - frame_prefix_size});
        (void)queue_.advance(queue_.front_unwritten());
        ++taken;
    }
    if (flight_done_ == flight_.size()) {
        return ByteRange{};
    }
    in_flight_ = true;
    return ByteRange{flight_.data() + flight_done_, flight_.size() - flight_done_};
}

void TcpConnection::sent(std::size_t count) {
    if (count == 0) {
        send_failed(0);
        return;
    }
    in_flight_ = false;
    flight_done_ += std::min(count, flight_.size() - flight_done_);
    while (flight_next_ < flight_frames_.size() && flight_frames_[flight_next_].end <= flight_done_) {
        written_.frames += 1;
        written_.payload_bytes += flight_frames_[flight_next_].payload;
        ++flight_next_;
    }
    if (flight_done_ == flight_.size()) {
        flight_.clear();
        if (flight_.capacity() > kept_flight_size) {
            std::vector<char>().swap(flight_);
        }
        flight_frames_.clear();
        flight_done_ = 0;
        flight_next_ = 0;
    }
}

void TcpConnection::send_failed(int error_number) {
    in_flight_ = false;
    send_failed_ = true;
    send_error_ = error_number;
}

std::vector<char> TcpConnection::release_submission() noexcept {
    if (!in_flight_) {
        return {};
    }
    in_flight_ = false;
    flight_frames_.clear();
    flight_done_ = 0;
    flight_next_ = 0;
    return std::move(flight_);
}

void TcpConnection::prefetch_arrivals() const noexcept {
    constexpr std::size_t most = 512;
    if (arrivals_waiting_ && receive_buffer_.size() > consumed_) {
        prefetch_bytes(receive_buffer_.data() + consumed_, std::min(receive_buffer_.size() - consumed_, most));
    }
}

void TcpConnection::arrived(std::string_view bytes) {
    drop_consumed();
    receive_buffer_.append(bytes);
    arrivals_waiting_ = true;
}

void TcpConnection::arrival_ended(int error_number) {
    arrival_ended_ = true;
    arrival_error_ = error_number;
    arrivals_waiting_ = true;
}

void TcpConnection::drop_consumed() {
    if (consumed_ == 0) {
        return;
    }
    receive_buffer_.erase(0, consumed_);
    consumed_ = 0;
    fit_receive_buffer();
}

void TcpConnection::take_arrivals(std::vector<std::string_view>& views) {
    arrivals_waiting_ = false;
    drop_consumed();
    // What arrived before the end is cut first, as reads would have
    // brought it before they met the end.
    consumed_ = cut_frames(receive_buffer_, views, frame_limit_);
    if (arrival_ended_) {
        closed_ = true;
        if (arrival_error_ != 0) {
            if (!platform::is_connection_gone(arrival_error_)) {
                throw_socket_error(arrival_error_);
            }
            // A reset is not an error: it is reported through closed, and
            // an incomplete frame goes with the bytes shown.
            consumed_ = receive_buffer_.size();
        }
    }
    if (closed_ && consumed_ != receive_buffer_.size()) {
        throw ProtocolError("partial frame on close");
    }
}

} // namespace ravo::net
