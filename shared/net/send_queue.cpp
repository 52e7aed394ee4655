/*
 * Queues outgoing frames in a ring of entries that describe stretches of one byte buffer. A push
 * either rewrites a queued frame with the same key in place or appends a new one; the writer then
 * takes bytes through unwritten or gather and reports progress with advance, which removes the
 * first frame once it is complete. Own bytes lie in the buffer in entry order without gaps, and
 * offsets are derived from that by summing sizes, so the ring, the buffer and the counters must
 * change together.
 */
#include "shared/net/send_queue.hpp"

#include <cstring>
#include <functional>
#include <stdexcept>

#include "shared/net/framing.hpp"

namespace ravo::net {
namespace {

// A drained queue keeps at most this much buffer.
constexpr std::size_t kept_buffer_size = 64 * 1024;

// std::less orders pointers into unrelated blocks, which a bare < does not guarantee. Testing the
// first byte is enough to tell whether `part` starts in the buffer.
bool inside(std::string_view part, const std::string& whole) {
    const std::less<const char*> before;
    return !part.empty() && !before(part.data(), whole.data()) &&
           before(part.data(), whole.data() + whole.size());
}

} // namespace

// With `size` 0 at the end of the buffer this appends; over an existing frame it shifts the bytes
// of later frames when the size differs.
void SendQueue::write_own(std::size_t offset, std::size_t size, std::string_view head, std::string_view tail,
                          bool share) {
    // The prefix counts a shared tail although its bytes stay outside: a head of 10 and a shared
    // tail of 100 give a length of 110 but only 14 own bytes.
    const std::size_t length = head.size() + tail.size();
    const std::size_t own = frame_prefix_size + head.size() + (share ? 0 : tail.size());
    bytes_.replace(offset, size, own, '\0');
    // Taken after the replace, which may have moved the buffer.
    char* at = bytes_.data() + offset;
    for (std::size_t i = 0; i < frame_prefix_size; ++i) {
        at[i] = static_cast<char>((static_cast<std::uint32_t>(length) >> (8 * i)) & 0xffu);
    }
    std::memcpy(at + frame_prefix_size, head.data(), head.size());
    if (!share && !tail.empty()) {
        std::memcpy(at + frame_prefix_size + head.size(), tail.data(), tail.size());
    }
}

// The entry's old share of the counters is taken out before the new one goes in, so the same code
// serves a blank entry and a replaced one. An empty shared tail is recorded as no tail.
void SendQueue::describe(Entry& e, std::string_view head, std::string_view tail, bool share) {
    if (e.tail != nullptr) {
        --shared_frames_;
    }
    total_ -= e.size;
    const bool shares = share && !tail.empty();
    e.size = frame_prefix_size + head.size() + tail.size();
    e.own = shares ? frame_prefix_size + head.size() : e.size;
    e.tail = shares ? tail.data() : nullptr;
    if (shares) {
        ++shared_frames_;
    }
    total_ += e.size;
}

void SendQueue::push(std::string_view payload, std::uint64_t key) {
    enqueue(payload, {}, key, false);
}

void SendQueue::push(std::string_view head, std::string_view tail, std::uint64_t key) {
    enqueue(head, tail, key, false);
}

void SendQueue::push_shared(std::string_view head, std::string_view tail, std::uint64_t key) {
    enqueue(head, tail, key, true);
}

void SendQueue::enqueue(std::string_view head, std::string_view tail, std::uint64_t key, bool share) {
    // Checked before anything changes, so a bad length leaves the queue alone.
    check_outgoing_length(head.size() + tail.size());
    // Bytes taken from this queue's own buffer are copied first: writing
    // the frame may move or overwrite them.
    std::string head_copy;
    std::string tail_copy;
    if (inside(head, bytes_)) {
        head_copy.assign(head);
        head = head_copy;
    }
    if (inside(tail, bytes_)) {
        tail_copy.assign(tail);
        tail = tail_copy;
        // The copy dies with this call, so the entry must not point at it.
        share = false;
    }

    // Walk from the newest entry towards the oldest: an entry without a key
    // ends the walk, another key is passed over, the same key is replaced
    // unless it is the first entry and has begun to go out. Only the keyed
    // run after the newest unkeyed entry can hold the key, and only as
    // often as its bucket counts.
    if (key != 0 && bucket_counts_[bucket_of(key)] != 0) {
        std::size_t left = bucket_counts_[bucket_of(key)];
        std::size_t end = bytes_.size();  // end of entry i's own bytes
        // The bound is tested before the decrement: with 5 entries and a keyed run of 2, i takes
        // the values 4 and 3.
        for (std::size_t i = count_; i-- > count_ - keyed_run_ && left != 0;) {
            Entry& queued = entry(i);
            // Own bytes end where the buffer ends, so subtracting sizes from the back gives each
            // frame's offset.
            const std::size_t offset = end - queued.own;
            end = offset;
            if (bucket_of(queued.key) != bucket_of(key)) {
                continue;
            }
            --left;
            // Keys 1 and 65 share a bucket, hence the full comparison. A pending write bars
            // replacement even with no byte written, because the repeat must offer the same bytes.
            if (queued.key != key || (i == 0 && (written_ != 0 || write_pending_))) {
                continue;
            }
            // The frame keeps its place in the queue, and its key is unchanged, so the run and
            // bucket counts stay as they are.
            write_own(offset, queued.own, head, tail, share);
            describe(queued, head, tail, share);
            return;
        }
    }

    // Tested after the walk, so a full queue still accepts a frame that replaces another.
    if (count_ >= capacity) {
        throw std::runtime_error("output queue full");
    }
    if (entries_.empty()) {
        entries_.resize(capacity);
    }
    write_own(bytes_.size(), 0, head, tail, share);
    Entry& added = entry(count_);
    // describe subtracts what the entry held before, so a new one must start blank.
    added = Entry{};
    describe(added, head, tail, share);
    added.key = key;
    ++count_;
    if (key == 0) {
        // An unkeyed frame ends the run: keyed frames before it can no longer be replaced, which
        // keeps them in order around it.
        if (keyed_run_ != 0) {
            bucket_counts_.fill(0);
            keyed_run_ = 0;
        }
    } else {
        ++bucket_counts_[bucket_of(key)];
        ++keyed_run_;
    }
}

// Rebuilds the buffer with each tail behind its own bytes. The first frame is copied whole, its
// written part included, so written_ stays valid.
void SendQueue::release_shared() {
    if (shared_frames_ == 0) {
        return;
    }
    std::string whole;
    whole.reserve(static_cast<std::size_t>(total_));
    std::size_t offset = start_;
    for (std::size_t i = 0; i < count_; ++i) {
        Entry& e = entry(i);
        whole.append(bytes_, offset, e.own);
        offset += e.own;
        if (e.tail != nullptr) {
            whole.append(e.tail, e.size - e.own);
            e.tail = nullptr;
            e.own = e.size;
        }
    }
    bytes_.swap(whole);
    start_ = 0;
    shared_frames_ = 0;
}

std::string_view SendQueue::unwritten() {
    if (entry(0).tail != nullptr) {
        release_shared();
    }
    // The view points into the buffer, so a later push or advance may invalidate it.
    return std::string_view(bytes_).substr(start_ + written_, entry(0).size - written_);
}

std::size_t SendQueue::gather(std::size_t max_frames, ByteRange* ranges, std::size_t max_ranges) const {
    if (count_ == 0 || max_frames == 0 || max_ranges == 0) {
        return 0;
    }
    std::size_t used = 0;
    std::size_t offset = start_;
    std::size_t skip = written_;  // the written part of the first frame
    for (std::size_t i = 0; i < count_ && i < max_frames; ++i) {
        const Entry& e = entry(i);
        // The written part is split between own bytes and tail: with 14 own bytes, a tail of 100
        // and 20 written, own is empty and the tail resumes at byte 6 with 94 left.
        const std::size_t own_skip = skip < e.own ? skip : e.own;
        const ByteRange own{bytes_.data() + offset + own_skip, e.own - own_skip};
        const ByteRange tail{e.tail == nullptr ? nullptr : e.tail + (skip - own_skip), e.size - e.own - (skip - own_skip)};
        offset += e.own;
        skip = 0;
        // Own bytes need no new range when they are used up or start where the last range ends:
        // three unshared frames of 20 bytes make one range of 60. A tail in between breaks the
        // join.
        const bool joins = own.size == 0 || (used != 0 && ranges[used - 1].data + ranges[used - 1].size == own.data);
        const std::size_t needed = (joins ? 0 : 1) + (tail.size != 0 ? 1 : 0);
        if (used + needed > max_ranges) {
            // Frames are taken whole, but for the rest of the first.
            if (i == 0 && !joins) {
                // With room for one range only, the first frame's own bytes still go out, so the
                // caller makes progress.
                ranges[used++] = own;
            }
            break;
        }
        if (own.size != 0) {
            if (joins) {
                ranges[used - 1].size += own.size;
            } else {
                ranges[used++] = own;
            }
        }
        if (tail.size != 0) {
            ranges[used++] = tail;
        }
    }
    return used;
}

// `count` must not exceed front_unwritten(), since written_ restarts at 0 and an excess would not
// carry over to the next frame.
bool SendQueue::advance(std::size_t count) {
    written_ += count;
    Entry& first = entry(0);
    if (written_ < first.size) {
        return false;
    }
    // Only own bytes occupy the buffer, while total_ counts the tail too.
    start_ += first.own;
    total_ -= first.size;
    if (first.tail != nullptr) {
        --shared_frames_;
    }
    // The run covers the newest entries, so it reaches the first one only when it is as long as
    // the queue.
    if (count_ == keyed_run_) {  // the first entry belongs to the keyed run
        --bucket_counts_[bucket_of(first.key)];
        --keyed_run_;
    }
    first = Entry{};
    head_ = (head_ + 1) % capacity;
    --count_;
    written_ = 0;
    write_pending_ = false;
    if (count_ == 0) {
        bytes_.clear();
        start_ = 0;
        // clear() keeps the capacity, so one burst would otherwise pin its memory.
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
