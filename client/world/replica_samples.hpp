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

// A replica's timed poses, oldest first: a ring of up to `capacity` samples
// whose storage lies apart from the replica (given by ReplicaTable), while the
// position and the newest tick stay with the replica, so that an update that
// is not newer reads nothing of the ring. A store whose replicas nobody
// renders gives each ring room for one sample only (the newest).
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
    bool full() const noexcept { return size_ == std::uint32_t{mask_} + 1; }
    // The room of this ring, as its table gives it: `capacity`, or 1 for a
    // store nobody renders.
    std::size_t room() const noexcept { return std::size_t{mask_} + 1; }
    // The tick of back(); 0 when empty.
    std::uint64_t newest_tick() const noexcept { return newest_tick_; }

    // i = 0 is the oldest sample.
    ReplicaSample& operator[](std::size_t i) noexcept { return items_[(head_ + i) & mask_]; }
    const ReplicaSample& operator[](std::size_t i) const noexcept { return items_[(head_ + i) & mask_]; }
    ReplicaSample& front() noexcept { return (*this)[0]; }
    const ReplicaSample& front() const noexcept { return (*this)[0]; }
    ReplicaSample& back() noexcept { return (*this)[size_ - 1]; }
    const ReplicaSample& back() const noexcept { return (*this)[size_ - 1]; }

    // Appends; when full, the oldest sample is dropped first.
    void push_back(const ReplicaSample& sample) noexcept {
        if (size_ > std::uint32_t{mask_}) pop_front();
        items_[(head_ + size_) & mask_] = sample;
        ++size_;
        newest_tick_ = sample.tick;
    }
    void pop_front() noexcept {
        assert(size_ > 0);
        head_ = (head_ + 1) & mask_;
        if (--size_ == 0) newest_tick_ = 0;
    }
    void clear() noexcept {
        head_ = 0;
        size_ = 0;
        newest_tick_ = 0;
    }

    // The ring's storage: `room` samples (a power of two, at most
    // `capacity`) that outlive it.
    void attach(ReplicaSample* items, std::size_t room = capacity) noexcept {
        assert(room > 0 && room <= capacity && (room & (room - 1)) == 0);
        items_ = items;
        mask_ = static_cast<std::uint16_t>(room - 1);
    }

private:
    std::uint64_t newest_tick_ = 0;
    std::uint16_t head_ = 0;
    std::uint16_t mask_ = capacity - 1;
    std::uint32_t size_ = 0;
    ReplicaSample* items_ = nullptr;
};

} // namespace ravo
