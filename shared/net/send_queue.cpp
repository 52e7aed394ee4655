#include "shared/net/send_queue.hpp"

#include <sys/uio.h>

#include <stdexcept>

#include "shared/net/framing.hpp"

namespace ravo::net {

void SendQueue::push(std::string_view payload, const void* key) {
    std::string frame = make_frame(payload);

    // Walk from the newest entry towards the oldest: an entry without a key
    // ends the walk, another key is passed over, the same key is replaced
    // unless it is the first entry and has begun to go out.
    if (key != nullptr) {
        for (std::size_t i = entries_.size(); i-- > 0;) {
            Entry& entry = entries_[i];
            if (entry.key == nullptr) {
                break;
            }
            if (entry.key != key) {
                continue;
            }
            if (i == 0 && (written_ != 0 || write_pending_)) {
                continue;
            }
            total_bytes_ = total_bytes_ - entry.frame.size() + frame.size();
            entry.frame = std::move(frame);
            return;
        }
    }

    if (entries_.size() >= capacity) {
        throw std::runtime_error("output queue full");
    }
    total_bytes_ += frame.size();
    entries_.push_back(Entry{std::move(frame), key});
}

std::string_view SendQueue::unwritten() const {
    return std::string_view(entries_.front().frame).substr(written_);
}

std::size_t SendQueue::gather(struct iovec* parts, std::size_t max_parts) const {
    std::size_t count = 0;
    for (const Entry& entry : entries_) {
        if (count == max_parts) {
            break;
        }
        std::string_view bytes(entry.frame);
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
    if (written_ < entries_.front().frame.size()) {
        return false;
    }
    total_bytes_ -= entries_.front().frame.size();
    entries_.pop_front();
    written_ = 0;
    write_pending_ = false;
    return true;
}

} // namespace ravo::net
