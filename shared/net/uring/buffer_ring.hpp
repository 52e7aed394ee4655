#pragma once

// A ring of provided buffers for multishot receives: `count` buffers of
// `size` bytes each (powers of two), registered with a ring under a buffer
// group. A receive completion names the buffer it filled; the reader hands
// it back with give_back() once its bytes are used and publishes the
// returns in one step. The kernel keeps its pages until the ring is gone,
// so this may be destroyed before or after the ring's end.

#include <liburing.h>

#include <cstddef>
#include <cstdint>

namespace ravo::net {

inline constexpr std::uint32_t uring_max_buffers = 32768;  // a provided buffer ring's limit

class BufferRing {
public:
    // Throws std::runtime_error ("buffer ring: …", "receive buffers: …",
    // "provided buffer ring: …") when memory or the registration is refused.
    BufferRing(io_uring& ring, std::uint32_t count, std::uint32_t size, int group = 0);
    ~BufferRing();
    BufferRing(const BufferRing&) = delete;
    BufferRing& operator=(const BufferRing&) = delete;

    int group() const { return group_; }
    std::uint32_t size() const { return size_; }

    // The bytes of buffer `id`.
    const char* data(std::uint16_t id) const {
        return memory_ + static_cast<std::size_t>(id) * size_;
    }

    // Buffer `id` is free again; visible to the kernel after publish().
    void give_back(std::uint16_t id) {
        io_uring_buf_ring_add(entries_, memory_ + static_cast<std::size_t>(id) * size_, size_, id,
                              mask_, returned_++);
    }

    void publish() {
        if (returned_ == 0) return;
        io_uring_buf_ring_advance(entries_, returned_);
        returned_ = 0;
    }

private:
    std::uint32_t size_;
    int mask_;
    int group_;
    std::size_t ring_bytes_ = 0;
    std::size_t memory_bytes_ = 0;
    io_uring_buf_ring* entries_ = nullptr;
    char* memory_ = nullptr;
    int returned_ = 0;
};

}  // namespace ravo::net
