#pragma once

#include <array>
#include <cassert>
#include <cstddef>

namespace ravo {

// A fixed-capacity queue kept inside its owner: the sample histories are
// appended to on every update, so they never touch the heap.
template <typename T, std::size_t Capacity>
class SampleRing {
public:
    static constexpr std::size_t capacity = Capacity;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == Capacity; }

    // i = 0 is the oldest element.
    T& operator[](std::size_t i) { return items_[(head_ + i) % Capacity]; }
    const T& operator[](std::size_t i) const { return items_[(head_ + i) % Capacity]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    // Appends; when full, the oldest element is dropped first.
    void push_back(const T& item) {
        if (size_ == Capacity) pop_front();
        items_[(head_ + size_) % Capacity] = item;
        ++size_;
    }
    void pop_front() {
        assert(size_ > 0);
        head_ = (head_ + 1) % Capacity;
        --size_;
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }

private:
    std::array<T, Capacity> items_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace ravo
