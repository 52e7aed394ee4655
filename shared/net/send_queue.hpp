#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::net {

// The bounded queue of outgoing frames of one connection, with the progress
// of writing its first frame. A keyed frame may replace an older queued
// frame with the same key that has not begun to go out.
class SendQueue {
public:
    static constexpr std::size_t capacity = 256;

    // Frames `payload` and queues it (see the .cpp for the replacement
    // walk). Raises std::runtime_error "invalid outgoing length" or
    // "output queue full"; a failed push leaves the queue as it was.
    void push(std::string_view payload, std::uint64_t key);

    bool empty() const { return count_ == 0; }
    std::uint64_t frames() const { return count_; }
    // Queued bytes not yet written: frame sizes less the written part of
    // the first frame.
    std::uint64_t bytes() const { return bytes_.size() - start_ - written_; }

    // The unwritten rest of the first frame; the queue must not be empty.
    std::string_view unwritten() const;
    // The unwritten bytes of up to `max_frames` frames in queue order (the
    // rest of the first frame, then whole frames). The frames lie one after
    // another, so that is one range; one write can take several frames.
    // Empty when the queue is empty or `max_frames` is 0.
    std::string_view gather(std::size_t max_frames) const;
    // Size of the first frame, prefix included; the queue must not be empty.
    std::size_t front_size() const { return entry(0).size; }
    // Records that `count` more bytes of the first frame went out. Returns
    // true when that completed the frame, which is then removed.
    bool advance(std::size_t count);

    // Set while the TLS layer wants the first frame's write repeated with
    // the same bytes; cleared when the frame completes.
    void set_write_pending(bool pending) { write_pending_ = pending; }
    bool write_pending() const { return write_pending_; }

private:
    struct Entry {
        std::size_t size = 0;       // length prefix and payload
        std::uint64_t key = 0;      // 0: no key
    };

    // The `i`-th queued entry, 0 being the first.
    Entry& entry(std::size_t i) { return entries_[(head_ + i) % capacity]; }
    const Entry& entry(std::size_t i) const { return entries_[(head_ + i) % capacity]; }
    // Writes the frame of `payload` over `size` bytes at `offset`
    // (resizing that stretch to the frame's size).
    void write_frame(std::size_t offset, std::size_t size, std::string_view payload);

    // Every queued frame, one after another, from `start_` on: the buffer
    // is reused, so a steady stream of frames does not allocate.
    std::string bytes_;
    std::size_t start_ = 0;
    // A ring of `capacity` entries once the first frame is queued.
    std::vector<Entry> entries_;
    std::size_t head_ = 0;           // entry of the first frame
    std::size_t count_ = 0;          // queued frames
    std::uint64_t written_ = 0;      // bytes of the first frame already written
    bool write_pending_ = false;
};

} // namespace ravo::net
