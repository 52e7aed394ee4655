#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/platform/byte_range.hpp"

namespace ravo::net {

using platform::ByteRange;

// The bounded queue of outgoing frames of one connection, with the progress
// of writing its first frame. A keyed frame may replace an older queued
// frame with the same key that has not begun to go out.
//
// A frame is its own bytes (the length prefix and the start of the payload,
// kept in one buffer with the own bytes of the other frames) and, for a
// frame queued with push_shared, a tail the queue only points at: bytes
// that many queues send alike (a tick's records), owned by the caller, who
// keeps them unchanged until the frame has gone out or until release_shared.
class SendQueue {
public:
    static constexpr std::size_t capacity = 256;

    // Frames `payload` and queues it (see the .cpp for the replacement
    // walk). Raises std::runtime_error "invalid outgoing length" or
    // "output queue full"; a failed push leaves the queue as it was.
    void push(std::string_view payload, std::uint64_t key);
    // The same for the payload `head` followed by `tail`, both copied.
    void push(std::string_view head, std::string_view tail, std::uint64_t key);
    // The same, with `tail` not copied but pointed at (see above).
    void push_shared(std::string_view head, std::string_view tail, std::uint64_t key);
    // Copies the tails of the queued frames into the queue: afterwards it
    // points at nothing of the caller's.
    void release_shared();
    bool holds_shared() const { return shared_frames_ != 0; }

    bool empty() const { return count_ == 0; }
    std::uint64_t frames() const { return count_; }
    // Queued bytes not yet written: frame sizes less the written part of
    // the first frame.
    std::uint64_t bytes() const { return total_ - written_; }

    // The unwritten rest of the first frame, as one range: a frame with a
    // shared tail has it copied in first. The queue must not be empty.
    std::string_view unwritten();
    // The unwritten bytes of up to `max_frames` frames in queue order (the
    // rest of the first frame, then whole frames) as at most `max_ranges`
    // ranges into `ranges`; returns how many. Own bytes of frames that
    // follow each other make one range, so one write can take several
    // frames. 0 when the queue is empty or either bound is 0.
    std::size_t gather(std::size_t max_frames, ByteRange* ranges, std::size_t max_ranges) const;
    // Size of the first frame, prefix included; the queue must not be empty.
    std::size_t front_size() const { return entry(0).size; }
    // Bytes of the first frame not yet written; the queue must not be empty.
    std::size_t front_unwritten() const { return entry(0).size - static_cast<std::size_t>(written_); }
    // Records that `count` more bytes of the first frame went out. Returns
    // true when that completed the frame, which is then removed.
    bool advance(std::size_t count);

    // Set while the TLS layer wants the first frame's write repeated with
    // the same bytes; cleared when the frame completes.
    void set_write_pending(bool pending) { write_pending_ = pending; }
    bool write_pending() const { return write_pending_; }

private:
    struct Entry {
        std::size_t size = 0;           // length prefix and payload
        std::size_t own = 0;            // of which in bytes_: the rest is the tail
        const char* tail = nullptr;     // the shared tail, when size > own
        std::uint64_t key = 0;          // 0: no key
    };
    // Keyed frames queued after the newest unkeyed one (those the
    // replacement walk may reach) are counted per bucket of their key, so
    // that a key no such frame has is appended without a walk.
    static constexpr std::size_t buckets = 64;
    static std::size_t bucket_of(std::uint64_t key) { return static_cast<std::size_t>(key % buckets); }

    // The `i`-th queued entry, 0 being the first.
    Entry& entry(std::size_t i) { return entries_[(head_ + i) % capacity]; }
    const Entry& entry(std::size_t i) const { return entries_[(head_ + i) % capacity]; }
    // Queues the frame of `head` + `tail`, the tail copied unless `share`.
    void enqueue(std::string_view head, std::string_view tail, std::uint64_t key, bool share);
    // Writes the own bytes of the frame of `head` + `tail` (all of it
    // unless `share`) over `size` bytes at `offset`, resizing that stretch.
    void write_own(std::size_t offset, std::size_t size, std::string_view head, std::string_view tail, bool share);
    // Makes `e` (whose own bytes begin at `offset`) describe its new frame.
    void describe(Entry& e, std::string_view head, std::string_view tail, bool share);

    // The own bytes of every queued frame, one after another, from `start_`
    // on: the buffer is reused, so a steady stream of frames does not
    // allocate.
    std::string bytes_;
    std::size_t start_ = 0;
    // A ring of `capacity` entries once the first frame is queued.
    std::vector<Entry> entries_;
    std::size_t head_ = 0;           // entry of the first frame
    std::size_t count_ = 0;          // queued frames
    std::uint64_t total_ = 0;        // bytes of the queued frames
    std::uint64_t written_ = 0;      // bytes of the first frame already written
    std::size_t shared_frames_ = 0;  // queued frames with a shared tail
    std::size_t keyed_run_ = 0;      // keyed frames after the newest unkeyed one
    std::array<std::uint16_t, buckets> bucket_counts_{};
    bool write_pending_ = false;
};

} // namespace ravo::net
