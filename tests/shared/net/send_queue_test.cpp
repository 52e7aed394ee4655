/*
 * Checks the queue of outgoing frames, first with small cases traced by hand, then with a long
 * random run against a plain model. A push adds the length prefix; a writer reads unwritten() or
 * gather() and reports its progress through advance(), which returns true when the first frame is
 * finished. A nonzero key lets a later payload take the place of a waiting one, but not of a frame
 * already started. Tails given to push_shared stay in the caller's memory until release_shared()
 * ends the queue's use of them.
 */
#include "shared/net/send_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/net/framing.hpp"

namespace ravo::net {
namespace {

// Replacement keys; 0 is none.
constexpr std::uint64_t k1 = 1;
constexpr std::uint64_t k2 = 2;

// Payloads of the queue, first to last, without their prefixes; emptied.
std::vector<std::string> drain(SendQueue& queue) {
    std::vector<std::string> payloads;
    while (!queue.empty()) {
        // unwritten() covers the first frame only, so advancing by its size removes exactly one
        // frame. Stripping the prefix is right only if none of that frame has been written;
        // otherwise payload bytes would be lost.
        payloads.emplace_back(queue.unwritten().substr(frame_prefix_size));
        queue.advance(queue.unwritten().size());
    }
    return payloads;
}

void expect_error(const std::function<void()>& action, const char* message) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

TEST(SendQueue, QueuedBytesLeaveOutTheWrittenPartOfTheFirstFrame) {
    SendQueue queue;
    queue.push("0123456789", 0);
    EXPECT_EQ(queue.bytes(), 14u);
    // The frame is 4 + 10 bytes. Six written bytes cover the prefix and "01", which leaves eight.
    EXPECT_FALSE(queue.advance(6));
    EXPECT_EQ(queue.bytes(), 8u);
    EXPECT_EQ(queue.frames(), 1u);
    EXPECT_EQ(queue.unwritten(), "23456789");

    queue.push("abc", 0);
    EXPECT_EQ(queue.bytes(), 8u + 7u);
    EXPECT_TRUE(queue.advance(8));
    EXPECT_EQ(queue.frames(), 1u);
    EXPECT_EQ(queue.bytes(), 7u);
    EXPECT_TRUE(queue.advance(7));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(SendQueue, HoldsAtMost256FramesAndAFailedPushChangesNothing) {
    SendQueue queue;
    for (int i = 0; i < 256; ++i) {
        // Only the last frame has a key, so the replacement below finds it before meeting an
        // unkeyed frame.
        queue.push("p", i == 255 ? k1 : 0);
    }
    EXPECT_EQ(queue.frames(), 256u);
    expect_error([&] { queue.push("q", 0); }, "output queue full");
    // No waiting frame has k2, so this push would need a slot of its own and fails like an unkeyed
    // one.
    expect_error([&] { queue.push("q", k2); }, "output queue full");
    // A frame with k1 is waiting, yet a bad length is refused before it can be replaced.
    expect_error([&] { queue.push("", k1); }, "invalid outgoing length");
    expect_error([&] { queue.push(std::string(65537, 'x'), k1); }, "invalid outgoing length");
    EXPECT_EQ(queue.frames(), 256u);
    EXPECT_EQ(queue.bytes(), 256u * 5u);

    // A keyed replacement does not grow the queue, so it works when full.
    queue.push("newer", k1);
    EXPECT_EQ(queue.frames(), 256u);
    // Each "p" takes 4 + 1 bytes and "newer" takes 4 + 5, so the byte count follows the new size
    // while the frame count stays.
    EXPECT_EQ(queue.bytes(), 255u * 5u + 9u);
    EXPECT_EQ(drain(queue).back(), "newer");
}

struct ReplacementCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> queued;
    std::size_t written;   // bytes of the first frame already written
    bool write_pending;    // a TLS write of the first frame is pending
    std::vector<std::string> expected;  // after pushing "C" with k1
};

// The search for a match goes from the newest frame to the oldest, passes over other keys and
// stops at an unkeyed frame. With A under k1 and then an unkeyed B, the search ends at B, so C is
// appended; with B under k2 it goes on to A and replaces it.
TEST(SendQueue, KeyedReplacement) {
    const ReplacementCase cases[] = {
        {"same key first, nothing written: replaced in place",
         {{"A", k1}, {"B", k2}}, 0, false, {"C", "B"}},
        {"unkeyed entry between: appended", {{"A", k1}, {"B", 0}}, 0, false, {"A", "B", "C"}},
        {"first entry partly written: appended", {{"A", k1}}, 2, false, {"A", "C"}},
        {"first entry with a pending TLS write: appended", {{"A", k1}}, 0, true, {"A", "C"}},
        {"started first entry behind another key: appended",
         {{"A", k1}, {"B", k2}}, 1, false, {"A", "B", "C"}},
        {"only the newest match is replaced", {{"A", k1}, {"N", 0}, {"B", k1}}, 0, false,
         {"A", "N", "C"}},
        {"a match after the started first entry is replaced",
         {{"A", 0}, {"B", k1}}, 1, false, {"A", "C"}},
        {"no key match: appended", {{"A", k2}}, 0, false, {"A", "C"}},
    };
    for (const ReplacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        SendQueue queue;
        for (const auto& [payload, key] : c.queued) {
            queue.push(payload, key);
        }
        if (c.written > 0) {
            queue.advance(c.written);
        }
        // Set before the push, because the flag decides whether the first frame may be replaced.
        queue.set_write_pending(c.write_pending);
        queue.push("C", k1);
        ASSERT_FALSE(queue.empty());
        // Finish the partly written first frame before reading the payloads.
        std::vector<std::string> payloads;
        // With one byte of "A" written, four of its five bytes remain and drain() would strip them
        // as a prefix. The rest is therefore finished here and the payload's name is taken from
        // the table.
        if (c.written > 0) {
            std::string rest(queue.unwritten());
            queue.advance(rest.size());
            payloads.push_back(c.queued.front().first);
        }
        for (std::string& payload : drain(queue)) {
            payloads.push_back(std::move(payload));
        }
        EXPECT_EQ(payloads, c.expected);
    }
}

TEST(SendQueue, ReplacementKeepsTheKeySoALaterSendReplacesAgain) {
    SendQueue queue;
    queue.push("A", k1);
    queue.push("B", k2);
    queue.push("long replacement", k1);
    // The queue holds the long replacement and B. This push passes over B and still finds k1 on
    // the first frame, which leaves two frames of five bytes.
    queue.push("C", k1);
    EXPECT_EQ(queue.frames(), 2u);
    EXPECT_EQ(queue.bytes(), 5u + 5u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"C", "B"}));
}

TEST(SendQueue, CompletingAFrameClearsTheTlsWritePending) {
    SendQueue queue;
    queue.push("A", k1);
    queue.push("B", 0);
    queue.set_write_pending(true);
    // Five bytes are all of "A". The flag belongs to the frame being written; left set, it would
    // protect the next frame from replacement although none of it had been started.
    EXPECT_TRUE(queue.advance(5));
    EXPECT_FALSE(queue.write_pending());
}

} // namespace
} // namespace ravo::net

namespace ravo::net {
namespace {

// The queue's rules written out plainly, one string per frame, to check the
// shared-buffer queue against over long random sequences of operations.
class ModelQueue {
public:
    // Returns the error message, or an empty text.
    std::string push(const std::string& payload, std::uint64_t key) {
        // The length is checked before keys and capacity, so a bad payload gets this message even
        // when the queue is full.
        if (payload.empty() || payload.size() > 65536) {
            return "invalid outgoing length";
        }
        std::string frame(4, '\0');
        for (int i = 0; i < 4; ++i) {
            // Byte i takes bits 8i to 8i + 7: a payload of 300 bytes, 0x012C, gets the prefix 2C
            // 01 00 00.
            frame[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
        }
        frame += payload;
        if (key != 0) {
            for (std::size_t i = frames_.size(); i-- > 0;) {
                // An unkeyed frame is a barrier: replacing a frame before it would let the new
                // payload overtake it.
                if (frames_[i].second == 0) {
                    break;
                }
                // A started first frame cannot change, as its bytes may be on the wire. Skipping
                // it ends the search, and the payload is appended.
                if (frames_[i].second != key || (i == 0 && (written_ != 0 || write_pending_))) {
                    continue;
                }
                // The frame keeps its place and key, and the capacity check is not reached, so
                // replacement works in a full queue.
                frames_[i].first = frame;
                return "";
            }
        }
        if (frames_.size() >= SendQueue::capacity) {
            return "output queue full";
        }
        frames_.emplace_back(frame, key);
        return "";
    }
    // The count must not exceed what is left of the first frame: any excess would be lost when
    // written_ returns to 0.
    bool advance(std::size_t count) {
        written_ += count;
        if (written_ < frames_.front().first.size()) {
            return false;
        }
        frames_.pop_front();
        written_ = 0;
        write_pending_ = false;
        return true;
    }
    void set_write_pending(bool pending) { write_pending_ = pending; }
    bool empty() const { return frames_.empty(); }
    std::size_t frames() const { return frames_.size(); }
    std::string unwritten() const { return frames_.front().first.substr(written_); }
    // The unwritten bytes of the first `limit` frames, in order.
    std::string leading_bytes(std::size_t limit) const {
        std::string bytes;
        for (std::size_t i = 0; i < frames_.size() && i < limit; ++i) {
            bytes += i == 0 ? unwritten() : frames_[i].first;
        }
        return bytes;
    }
    std::uint64_t bytes() const { return leading_bytes(frames_.size()).size(); }

private:
    // Whole frames, prefix included, with their keys; written_ counts from the first byte of the
    // front frame's prefix.
    std::deque<std::pair<std::string, std::uint64_t>> frames_;
    std::size_t written_ = 0;
    bool write_pending_ = false;
};

// The queued bytes of up to `max_frames` frames, through ranges of at most
// `max_ranges` per gather, as a writer sees them.
std::string gathered(const SendQueue& queue, std::size_t max_frames, std::size_t max_ranges) {
    std::vector<ByteRange> ranges(max_ranges);
    const std::size_t used = queue.gather(max_frames, ranges.data(), ranges.size());
    std::string bytes;
    for (std::size_t i = 0; i < used; ++i) {
        bytes.append(ranges[i].data, ranges[i].size);
    }
    return bytes;
}

TEST(SendQueue, FollowsThePlainRulesOverRandomOperations) {
    // A fixed seed gives the same operations on each run, so the step number in a failure is
    // enough to find it again.
    std::mt19937 random(20261218);
    SendQueue queue;
    ModelQueue model;
    // Tails handed to push_shared stay here, unchanged until the queue
    // releases them.
    std::deque<std::string> tails;
    constexpr std::size_t gather_limit = 64;
    // Keys 1, 65 and 129 fall into one bucket of the queue's counts.
    constexpr std::uint64_t keys[] = {0, 1, 2, 3, 65, 129};
    for (int step = 0; step < 40000; ++step) {
        SCOPED_TRACE(step);
        // Seven of twelve draws push and three advance, so the queue tends to grow.
        const unsigned action = random() % 12;
        if (action < 7) {
            const unsigned size_choice = random() % 50;
            // One draw in fifty gives an empty payload and one gives 65537 bytes, both just
            // outside the limits; the rest have 1 to 300 bytes.
            const std::size_t size = size_choice == 0 ? 0 : size_choice == 1 ? 65537 : 1 + random() % 300;
            std::string payload(size, static_cast<char>('a' + step % 26));
            if (!payload.empty()) {
                payload.back() = static_cast<char>('A' + step % 26);
            }
            const std::uint64_t key = keys[random() % std::size(keys)];
            const unsigned form = random() % 3;  // whole, head and copied tail, head and shared tail
            // The cut can fall at 0 or at the full size, so empty heads and empty tails occur too.
            const std::size_t cut = payload.empty() ? 0 : random() % (payload.size() + 1);
            // The model's answer is the expected error text, empty for success; the queue's
            // exception must match it word for word.
            std::string expected = model.push(payload, key);
            std::string actual;
            try {
                if (form == 0) {
                    queue.push(payload, key);
                } else if (form == 1) {
                    queue.push(std::string_view(payload).substr(0, cut), std::string_view(payload).substr(cut), key);
                } else {
                    // A deque keeps earlier elements in place when one is added at the back. In a
                    // vector, growth could move the strings and leave the queue pointing at freed
                    // bytes.
                    tails.push_back(payload.substr(cut));
                    queue.push_shared(std::string_view(payload).substr(0, cut), tails.back(), key);
                }
            } catch (const std::runtime_error& error) {
                actual = error.what();
            }
            ASSERT_EQ(actual, expected);
        } else if (action < 10 && !model.empty()) {
            const std::size_t rest = model.unwritten().size();
            // rest is at least 1, because a finished frame leaves the queue at once, so the
            // remainder is defined and the count stays between 1 and rest.
            const std::size_t count = random() % 3 == 0 ? rest : 1 + random() % rest;
            ASSERT_EQ(queue.advance(count), model.advance(count));
        } else if (action == 10 && !model.empty()) {
            const bool pending = random() % 2 == 0;
            queue.set_write_pending(pending);
            model.set_write_pending(pending);
        } else if (action == 11) {
            if (random() % 2 == 0) {
                queue.release_shared();
                ASSERT_FALSE(queue.holds_shared());
                // As a new tick writes its records over the last one's:
                // what the queue still sends must be its own copy.
                for (std::string& released : tails) {
                    std::fill(released.begin(), released.end(), '#');
                }
            } else if (!model.empty()) {
                // A frame with a shared tail lies in two places, yet unwritten() must give it as
                // one run of bytes.
                ASSERT_EQ(std::string(queue.unwritten()), model.unwritten());
            }
        }
        ASSERT_EQ(queue.empty(), model.empty());
        ASSERT_EQ(queue.frames(), model.frames());
        ASSERT_EQ(queue.bytes(), model.bytes());
        if (!model.empty()) {
            ASSERT_EQ(queue.front_unwritten(), model.unwritten().size());
            // Two ranges for each frame, one for the queue's own bytes and one for a shared tail,
            // are enough for all 64.
            ASSERT_EQ(gathered(queue, gather_limit, 2 * gather_limit), model.leading_bytes(gather_limit));
            // Fewer ranges than frames need: whole frames, or the first's
            // own bytes, in order.
            const std::size_t few = 1 + random() % 4;
            const std::string part = gathered(queue, gather_limit, few);
            // Even a single range must yield some bytes, or a writer with few ranges would never
            // get on.
            ASSERT_FALSE(part.empty());
            ASSERT_EQ(part, model.leading_bytes(gather_limit).substr(0, part.size()));
        }
    }
}

TEST(SendQueue, SharedTailsArePointedAtUntilReleased) {
    std::string tail = "shared";
    SendQueue queue;
    queue.push("own", 0);
    queue.push_shared("h1", tail, 0);
    queue.push_shared("h2", tail, 0);
    EXPECT_TRUE(queue.holds_shared());
    ByteRange ranges[8];
    // "own" and h1's prefix and head lie together; each tail is a range.
    ASSERT_EQ(queue.gather(64, ranges, 8), 4u);
    // Comparing addresses, not contents, shows that both frames point at the one tail and hold no
    // copy.
    EXPECT_EQ(ranges[1].data, tail.data());
    EXPECT_EQ(ranges[3].data, tail.data());
    // Each shared frame has the length 8, two bytes of head and six of tail; the total is 7 + 12 +
    // 12 = 31.
    EXPECT_EQ(gathered(queue, 64, 8), std::string("\x03\0\0\0own\x08\0\0\0h1shared\x08\0\0\0h2shared", 31));

    queue.release_shared();
    EXPECT_FALSE(queue.holds_shared());
    tail = "SHARED";  // the caller may write its bytes again
    // After the release all three frames lie in one run of the queue's own memory, so the changed
    // tail does not reach the bytes compared below.
    ASSERT_EQ(queue.gather(64, ranges, 8), 1u);
    EXPECT_EQ(gathered(queue, 64, 8), std::string("\x03\0\0\0own\x08\0\0\0h1shared\x08\0\0\0h2shared", 31));
}

} // namespace
} // namespace ravo::net
