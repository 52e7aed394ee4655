#include "shared/net/send_queue.hpp"

#include <sys/uio.h>

#include <functional>
#include <stdexcept>

#include "shared/net/framing.hpp"

namespace ravo::net {
namespace {

// A slot keeps at most this much buffer once its frame is gone.
constexpr std::size_t kept_buffer_size = 1024;

bool inside(std::string_view part, const std::string& whole) {
    const std::less<const char*> before;
    return !part.empty() && !before(part.data(), whole.data()) &&
           before(part.data(), whole.data() + whole.size());
}

} // namespace

void SendQueue::push(std::string_view payload, const void* key) {
    check_outgoing_length(payload.size());

    // Walk from the newest entry towards the oldest: an entry without a key
    // ends the walk, another key is passed over, the same key is replaced
    // unless it is the first entry and has begun to go out.
    if (key != nullptr) {
        for (std::size_t i = count_; i-- > 0;) {
            Entry& queued = entry(i);
            if (queued.key == nullptr) {
                break;
            }
            if (queued.key != key) {
                continue;
            }
            if (i == 0 && (written_ != 0 || write_pending_)) {
                continue;
            }
            total_bytes_ -= queued.frame.size();
            if (inside(payload, queued.frame)) {
                queued.frame = make_frame(payload);
            } else {
                make_frame(payload, queued.frame);
            }
            total_bytes_ += queued.frame.size();
            return;
        }
    }

    if (count_ >= capacity) {
        throw std::runtime_error("output queue full");
    }
    if (slots_.empty()) {
        slots_.resize(capacity);
    }
    Entry& slot = entry(count_);
    make_frame(payload, slot.frame);  // a free slot: the payload cannot lie in it
    slot.key = key;
    total_bytes_ += slot.frame.size();
    ++count_;
}

std::string_view SendQueue::unwritten() const {
    return std::string_view(entry(0).frame).substr(written_);
}

std::size_t SendQueue::gather(struct iovec* parts, std::size_t max_parts) const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (count == max_parts) {
            break;
        }
        std::string_view bytes(entry(i).frame);
        if (count == 0) {
            bytes.remove_prefix(written_);
        }
        parts[count].iov_base = const_cast<char*>(bytes.data());
        parts[count].iov_len = bytes.size();
        ++count;
    }
    return count;
}

bool SendQueue::advance(std::size_t count) {
    written_ += count;
    Entry& first = entry(0);
    if (written_ < first.frame.size()) {
        return false;
    }
    total_bytes_ -= first.frame.size();
    if (first.frame.capacity() > kept_buffer_size) {
        std::string().swap(first.frame);
    }
    first.key = nullptr;
    head_ = (head_ + 1) % capacity;
    --count_;
    written_ = 0;
    write_pending_ = false;
    return true;
}

} // namespace ravo::net
