/*
 * Keeps a bounded set of replicas by pairing a sorted id array with a parallel array of slot
 * numbers. Every lookup goes through position(), which yields an index into both arrays, and the
 * slot number found there leads to the replica. insert() and erase() shift the two arrays in step
 * and move no replica, so a reference to one holds while others come and go. Free slot numbers
 * form a stack whose height is capacity_ - size_, so size_ alone tells where its top is.
 */
#include "client/world/replica_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "shared/platform/prefetch.hpp"

namespace ravo {

ReplicaTable::ReplicaTable(std::size_t capacity, std::size_t history)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      history_(history),
      ids_(std::make_unique<std::uint64_t[]>(capacity_)),
      slot_(std::make_unique<std::uint32_t[]>(capacity_)),
      free_(std::make_unique<std::uint32_t[]>(capacity_)),
      replicas_(std::make_unique<Replica[]>(capacity_)),
      rings_(std::make_unique<ReplicaSample[]>(capacity_ * history_)) {
    // The arrays exist by now, and a throw here still frees them because the members holding them
    // are fully constructed.
    if (history_ == 0 || history_ > ReplicaSamples::capacity || (history_ & (history_ - 1)) != 0) {
        throw std::invalid_argument("replica table: history must be a power of two up to 64");
    }
    for (std::size_t slot = 0; slot < capacity_; ++slot) {
        // Taken from the back: slot 0 first.
        free_[slot] = static_cast<std::uint32_t>(capacity_ - 1 - slot);
        // Ring blocks do not overlap: with a history of 64, slot 2 owns rings_[128] to
        // rings_[191].
        replicas_[slot].samples.attach(&rings_[slot * history_], history_);
    }
}

std::size_t ReplicaTable::position(std::uint64_t id) const noexcept {
    if (size_ == 0) return absent;
    // A lower bound whose steps the compiler can take without branches.
    const std::uint64_t* base = ids_.get();
    std::size_t length = size_;
    // The lower bound stays within base and base + length. For ids 10, 20, 30 and a search for 30,
    // base moves to 20, stays there, and the step after the loop takes it to index 2.
    while (length > 1) {
        const std::size_t half = length / 2;
        base = base[half] < id ? base + half : base;
        length -= half;
    }
    base += *base < id ? 1 : 0;
    const auto at = static_cast<std::size_t>(base - ids_.get());
    // The bound can be one past the last used id, so the index is tested before *base is read.
    return at < size_ && *base == id ? at : absent;
}

Replica* ReplicaTable::lookup(std::uint64_t id) noexcept {
    const std::size_t at = position(id);
    return at == absent ? nullptr : &replicas_[slot_[at]];
}

const Replica* ReplicaTable::lookup(std::uint64_t id) const noexcept {
    const std::size_t at = position(id);
    return at == absent ? nullptr : &replicas_[slot_[at]];
}

Replica& ReplicaTable::at(std::uint64_t id) {
    Replica* replica = lookup(id);
    if (replica == nullptr) throw std::out_of_range("replica table: no such entity");
    return *replica;
}

const Replica& ReplicaTable::at(std::uint64_t id) const {
    const Replica* replica = lookup(id);
    if (replica == nullptr) throw std::out_of_range("replica table: no such entity");
    return *replica;
}

ReplicaTable::iterator ReplicaTable::find(std::uint64_t id) noexcept {
    const std::size_t at = position(id);
    // An absent id becomes size_, which compares equal to end().
    return iterator(this, at == absent ? size_ : at);
}

ReplicaTable::const_iterator ReplicaTable::find(std::uint64_t id) const noexcept {
    const std::size_t at = position(id);
    return const_iterator(this, at == absent ? size_ : at);
}

Replica& ReplicaTable::insert(std::uint64_t id) {
    std::uint64_t* first = ids_.get();
    std::uint64_t* last = first + size_;
    std::uint64_t* place = std::lower_bound(first, last, id);
    // Both checks come before any change, so a throw leaves the table as it was. A duplicate is
    // reported as such even when the table is full.
    if (place != last && *place == id) throw std::logic_error("replica already present");
    if (size_ == capacity_) throw std::length_error("replica table full");
    const auto at = static_cast<std::size_t>(place - first);
    // The top of the free stack: with 32 slots and an empty table this is free_[31], which holds
    // slot 0.
    const std::uint32_t slot = free_[capacity_ - size_ - 1];
    std::uint32_t* slots = slot_.get();
    // The ranges overlap and move up by one, so they are copied from the back.
    std::copy_backward(place, last, last + 1);
    std::copy_backward(slots + at, slots + size_, slots + size_ + 1);
    *place = id;
    slot_[at] = slot;
    ++size_;
    Replica& replica = replicas_[slot];
    // The slot may still hold what an erased replica left in it.
    replica.reset();
    return replica;
}

std::size_t ReplicaTable::erase(std::uint64_t id) noexcept {
    const std::size_t at = position(id);
    if (at == absent) return 0;
    const std::uint32_t slot = slot_[at];
    std::uint64_t* ids = ids_.get();
    std::uint32_t* slots = slot_.get();
    std::copy(ids + at + 1, ids + size_, ids + at);
    std::copy(slots + at + 1, slots + size_, slots + at);
    --size_;
    // With size_ already lowered this is the place just above the old top: going from 5 to 4
    // replicas of 32 writes free_[27].
    free_[capacity_ - size_ - 1] = slot;
    // The slot keeps its buffers; a marker handle or tag left in it is
    // never read again before insert resets it.
    return 1;
}

ReplicaTable::iterator ReplicaTable::begin() noexcept { return iterator(this, 0); }
ReplicaTable::iterator ReplicaTable::end() noexcept { return iterator(this, size_); }
ReplicaTable::const_iterator ReplicaTable::begin() const noexcept { return const_iterator(this, 0); }
ReplicaTable::const_iterator ReplicaTable::end() const noexcept { return const_iterator(this, size_); }

void ReplicaTable::prefetch() const noexcept {
    prefetch_bytes(ids_.get(), size_ * sizeof(std::uint64_t));
    for (std::size_t i = 0; i < size_; ++i) {
        const std::uint32_t slot = slot_[i];
        prefetch_object(&replicas_[slot]);
        // With one sample for each ring, the slot number is also the index of its ring.
        if (history_ == 1) prefetch_object(&rings_[slot]);
    }
}

void ReplicaTable::prefetch_index() const noexcept {
    prefetch_bytes(ids_.get(), size_ * sizeof(std::uint64_t));
    prefetch_bytes(slot_.get(), size_ * sizeof(std::uint32_t));
}

} // namespace ravo
