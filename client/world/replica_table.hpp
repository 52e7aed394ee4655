#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "client/world/replica.hpp"

namespace ravo {

// The replicas of one store by entity id, in a fixed number of slots
// allocated once: the ids in one ascending array (found by binary search),
// each with the slot of its replica, and the replicas' sample rings in one
// block apart from the slots. Iteration is in ascending id order and yields
// (id, replica) pairs, as a std::map's would; a replica stays in its slot
// until erased.
class ReplicaTable {
    template <bool Const>
    class Iterator;

public:
    using key_type = std::uint64_t;
    using mapped_type = Replica;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    // Room for `capacity` replicas (at least 1), each ring with room for
    // `history` samples (a power of two from 1 to ReplicaSamples::capacity).
    explicit ReplicaTable(std::size_t capacity, std::size_t history = ReplicaSamples::capacity);
    ReplicaTable(const ReplicaTable&) = delete;
    ReplicaTable& operator=(const ReplicaTable&) = delete;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t history() const noexcept { return history_; }

    std::size_t count(std::uint64_t id) const noexcept { return position(id) < size_ ? 1 : 0; }
    // Raise std::out_of_range for an absent id.
    Replica& at(std::uint64_t id);
    const Replica& at(std::uint64_t id) const;
    // The replica of `id`, or null.
    Replica* lookup(std::uint64_t id) noexcept;
    const Replica* lookup(std::uint64_t id) const noexcept;
    iterator find(std::uint64_t id) noexcept;
    const_iterator find(std::uint64_t id) const noexcept;

    // A fresh replica for `id`. Raises std::logic_error "replica already
    // present" for an id that is present and std::length_error "replica
    // table full" when every slot is taken.
    Replica& insert(std::uint64_t id);
    // Removes the replica of `id`; returns how many were removed (0 or 1).
    std::size_t erase(std::uint64_t id) noexcept;

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // Asks the cache for the ids and for the slots in use (with their rings
    // when these hold one sample), ahead of a batch of lookups.
    void prefetch() const noexcept;
    // Asks the cache for the ids and the slot numbers only: what prefetch()
    // reads, for a caller that looks further ahead.
    void prefetch_index() const noexcept;

private:
    static constexpr std::size_t absent = static_cast<std::size_t>(-1);

    // The index of `id` in ids_, or `absent`.
    std::size_t position(std::uint64_t id) const noexcept;

    std::size_t capacity_;
    std::size_t history_;
    std::size_t size_ = 0;
    std::unique_ptr<std::uint64_t[]> ids_;    // ascending; the first size_ are used
    std::unique_ptr<std::uint32_t[]> slot_;   // slot_[i]: the slot of ids_[i]
    std::unique_ptr<std::uint32_t[]> free_;   // the free slots, capacity_ - size_ of them
    std::unique_ptr<Replica[]> replicas_;     // the slots
    std::unique_ptr<ReplicaSample[]> rings_;  // each slot's ring, one after another
};

template <bool Const>
class ReplicaTable::Iterator {
    using Table = std::conditional_t<Const, const ReplicaTable, ReplicaTable>;
    using Value = std::conditional_t<Const, const Replica, Replica>;

public:
    using value_type = std::pair<std::uint64_t, Value&>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    // What operator-> shows: the pair, held by value.
    struct Arrow {
        value_type pair;
        const value_type* operator->() const noexcept { return &pair; }
    };
    using pointer = Arrow;

    Iterator() = default;
    Iterator(Table* table, std::size_t index) noexcept : table_(table), index_(index) {}
    // A mutable iterator converts to a constant one.
    template <bool Other, typename = std::enable_if_t<Const && !Other>>
    Iterator(const Iterator<Other>& other) noexcept : table_(other.table_), index_(other.index_) {}

    reference operator*() const noexcept {
        return {table_->ids_[index_], table_->replicas_[table_->slot_[index_]]};
    }
    Arrow operator->() const noexcept { return Arrow{**this}; }
    Iterator& operator++() noexcept {
        ++index_;
        return *this;
    }
    Iterator operator++(int) noexcept {
        Iterator before = *this;
        ++index_;
        return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
        return a.table_ == b.table_ && a.index_ == b.index_;
    }

private:
    template <bool>
    friend class Iterator;

    Table* table_ = nullptr;
    std::size_t index_ = 0;
};

} // namespace ravo
