#include "shared/net/tcp_connection.hpp"

#include <algorithm>
#include <stdexcept>

#include "shared/net/framing.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo::net {
namespace {

constexpr std::size_t read_chunk_size = 4096;
// Frames handed to the kernel by one write: a server tick's updates for one
// client go out in one system call instead of one call per frame.
constexpr std::size_t gather_limit = 64;
// Ranges of one gathered write: two per frame with a shared tail.
constexpr std::size_t gather_ranges = 2 * gather_limit;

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

} // namespace ravo::net
