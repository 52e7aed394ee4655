#include "shared/net/send_queue.hpp"

#include <cstring>
#include <functional>
#include <stdexcept>

#include "shared/net/framing.hpp"

namespace ravo::net {
namespace {

// A drained queue keeps at most this much buffer.
constexpr std::size_t kept_buffer_size = 64 * 1024;

bool inside(std::string_view part, const std::string& whole) {
    const std::less<const char*> before;
    return !part.empty() && !before(part.data(), whole.data()) &&
           before(part.data(), whole.data() + whole.size());
}

} // namespace

void SendQueue::write_frame(std::size_t offset, std::size_t size, std::string_view payload) {
    const std::size_t frame_size = frame_prefix_size + payload.size();
    bytes_.replace(offset, size, frame_size, '\0');
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (std::size_t i = 0; i < frame_prefix_size; ++i) {
        bytes_[offset + i] = static_cast<char>((length >> (8 * i)) & 0xffu);
    }
    std::memcpy(bytes_.data() + offset + frame_prefix_size, payload.data(), payload.size());
}

void SendQueue::push(std::string_view payload, std::uint64_t key) {
    check_outgoing_length(payload.size());
    // A payload taken from this queue's own bytes is copied first: writing
    // the frame may move or overwrite them.
    std::string copy;
    if (inside(payload, bytes_)) {
        copy.assign(payload);
        payload = copy;
    }

    // Walk from the newest entry towards the oldest: an entry without a key
    // ends the walk, another key is passed over, the same key is replaced
    // unless it is the first entry and has begun to go out.
    if (key != 0) {
        std::size_t end = bytes_.size();  // end of entry i's frame
        for (std::size_t i = count_; i-- > 0; ) {
            Entry& queued = entry(i);
            const std::size_t offset = end - queued.size;
            end = offset;
            if (queued.key == 0) {
                break;
            }
            if (queued.key != key) {
                continue;
            }
            if (i == 0 && (written_ != 0 || write_pending_)) {
                continue;
            }
            write_frame(offset, queued.size, payload);
            queued.size = frame_prefix_size + payload.size();
            return;
        }
    }

    if (count_ >= capacity) {
        throw std::runtime_error("output queue full");
    }
    if (entries_.empty()) {
        entries_.resize(capacity);
    }
    write_frame(bytes_.size(), 0, payload);
    Entry& added = entry(count_);
    added.size = frame_prefix_size + payload.size();
    added.key = key;
    ++count_;
}

std::string_view SendQueue::unwritten() const {
    return std::string_view(bytes_).substr(start_ + written_, entry(0).size - written_);
}

std::string_view SendQueue::gather(std::size_t max_frames) const {
    if (count_ == 0 || max_frames == 0) {
        return {};
    }
    std::size_t end = start_;
    for (std::size_t i = 0; i < count_ && i < max_frames; ++i) {
        end += entry(i).size;
    }
    return std::string_view(bytes_).substr(start_ + written_, end - start_ - written_);
}

bool SendQueue::advance(std::size_t count) {
    written_ += count;
    Entry& first = entry(0);
    if (written_ < first.size) {
        return false;
    }
    start_ += first.size;
    first = Entry{};
    head_ = (head_ + 1) % capacity;
    --count_;
    written_ = 0;
    write_pending_ = false;
    if (count_ == 0) {
        bytes_.clear();
        start_ = 0;
        if (bytes_.capacity() > kept_buffer_size) {
            std::string().swap(bytes_);
        }
    } else if (start_ >= 4096 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);  // written frames go; at most half the bytes move
        start_ = 0;
    }
    return true;
}

} // namespace ravo::net
