#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace ravo::server {

// The entities a viewer has been told of, each with the generation it was
// told, in ascending entity order. A viewer knows a few dozen entities and
// its view is walked on every tick, so they are kept in one sorted array.
class KnownEntities {
public:
    using value_type = std::pair<std::uint64_t, std::uint64_t>;  // entity, generation
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    KnownEntities() = default;
    KnownEntities(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) {
            (*this)[entry.first] = entry.second;
        }
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

    const_iterator find(std::uint64_t entity) const {
        const auto at = lower(entity);
        return at != entries_.end() && at->first == entity ? at : entries_.end();
    }
    std::size_t count(std::uint64_t entity) const { return find(entity) != end() ? 1 : 0; }

    // The generation told of `entity`, added as 0 when it is not known.
    std::uint64_t& operator[](std::uint64_t entity) {
        auto at = lower(entity);
        if (at == entries_.end() || at->first != entity) {
            at = entries_.insert(at, value_type{entity, 0});
        }
        return at->second;
    }
    std::size_t erase(std::uint64_t entity) {
        const auto at = lower(entity);
        if (at == entries_.end() || at->first != entity) {
            return 0;
        }
        entries_.erase(at);
        return 1;
    }

private:
    const_iterator lower(std::uint64_t entity) const {
        return std::lower_bound(entries_.begin(), entries_.end(), entity,
                                [](const value_type& entry, std::uint64_t key) { return entry.first < key; });
    }
    iterator lower(std::uint64_t entity) {
        return std::lower_bound(entries_.begin(), entries_.end(), entity,
                                [](const value_type& entry, std::uint64_t key) { return entry.first < key; });
    }

    std::vector<value_type> entries_;
};

} // namespace ravo::server
