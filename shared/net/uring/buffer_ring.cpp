/*
 * Maps two anonymous regions, one for the ring's entries and one for the buffers they describe,
 * and registers the first with the kernel. Every buffer is then handed over, so receives can be
 * armed once the constructor returns. A step that fails unmaps what was mapped earlier before it
 * throws.
 */
#include "shared/net/uring/buffer_ring.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "shared/net/uring/uring_ring.hpp"

namespace ravo::net {

BufferRing::BufferRing(io_uring& ring, std::uint32_t count, std::uint32_t size, int group)
    : size_(size), mask_(io_uring_buf_ring_mask(count)), group_(group) {
    // mmap returns page-aligned memory, which the registration demands of the ring's address.
    ring_bytes_ = static_cast<std::size_t>(count) * sizeof(io_uring_buf);
    void* entries =
        ::mmap(nullptr, ring_bytes_, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (entries == MAP_FAILED) throw std::runtime_error(uring_failure("buffer ring", errno));
    entries_ = static_cast<io_uring_buf_ring*>(entries);
    memory_bytes_ = static_cast<std::size_t>(count) * size;
    void* memory =
        ::mmap(nullptr, memory_bytes_, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (memory == MAP_FAILED) {
        // Saved first, since munmap may overwrite errno.
        const int error = errno;
        ::munmap(entries_, ring_bytes_);
        throw std::runtime_error(uring_failure("receive buffers", error));
    }
    memory_ = static_cast<char*>(memory);
    io_uring_buf_reg registration{};
    registration.ring_addr = reinterpret_cast<std::uintptr_t>(entries_);
    registration.ring_entries = count;
    registration.bgid = static_cast<std::uint16_t>(group);
    const int result = ::io_uring_register_buf_ring(&ring, &registration, 0);
    if (result != 0) {
        ::munmap(memory_, memory_bytes_);
        ::munmap(entries_, ring_bytes_);
        throw std::runtime_error(uring_failure("provided buffer ring", -result));
    }
    io_uring_buf_ring_init(entries_);
    // With count 8 this adds ids 0 to 7 at offsets 0 to 7, and the one publish moves the tail by
    // 8.
    for (std::uint32_t id = 0; id < count; ++id) give_back(static_cast<std::uint16_t>(id));
    publish();
}

BufferRing::~BufferRing() {
    ::munmap(memory_, memory_bytes_);
    ::munmap(entries_, ring_bytes_);
}

}  // namespace ravo::net
