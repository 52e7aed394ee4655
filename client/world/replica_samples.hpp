#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "shared/protocol/message/message.hpp"

namespace ravo {

struct ReplicaSample {
    std::uint64_t tick = 0;
    Pose pose{};
};

// A replica's timed poses, oldest first: a ring of `capacity` samples whose
// storage lies apart from the replica (given by ReplicaTable), while the
// position and the newest tick stay with the replica, so that an update that
// is not newer reads nothing of the ring.
class ReplicaSamples {
public:
    static constexpr std::size_t capacity = 64;
    static_assert((capacity & (capacity - 1)) == 0, "the ring wraps by masking");

    ReplicaSamples() = default;
    // The storage belongs to one replica.
    ReplicaSamples(const ReplicaSamples&) = delete;
    ReplicaSamples& operator=(const ReplicaSamples&) = delete;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool full() const noexcept { return size_ == capacity; }
    // The tick of back(); 0 when empty.
    std::uint64_t newest_tick() const noexcept { return newest_tick_; }

    // i = 0 is the oldest sample.
    ReplicaSample& operator[](std::size_t i) noexcept { return items_[(head_ + i) & (capacity - 1)]; }
    const ReplicaSample& operator[](std::size_t i) const noexcept {
        return items_[(head_ + i) & (capacity - 1)];
    }
    ReplicaSample& front() noexcept { return (*this)[0]; }
    const ReplicaSample& front() const noexcept { return (*this)[0]; }
    ReplicaSample& back() noexcept { return (*this)[size_ - 1]; }
    const ReplicaSample& back() const noexcept { return (*this)[size_ - 1]; }

    // Appends; when full, the oldest sample is dropped first.
    void push_back(const ReplicaSample& sample) noexcept {
        if (size_ == capacity) pop_front();
        items_[(head_ + size_) & (capacity - 1)] = sample;
        ++size_;
        newest_tick_ = sample.tick;
    }
    void pop_front() noexcept {
        assert(size_ > 0);
        head_ = (head_ + 1) & (capacity - 1);
        if (--size_ == 0) newest_tick_ = 0;
    }
    void clear() noexcept {
        head_ = 0;
        size_ = 0;
        newest_tick_ = 0;
    }

    // The ring's storage: `capacity` samples that outlive it.
    void attach(ReplicaSample* items) noexcept { items_ = items; }

private:
    std::uint64_t newest_tick_ = 0;
    std::uint32_t head_ = 0;
    std::uint32_t size_ = 0;
    ReplicaSample* items_ = nullptr;
};

} // namespace ravo
