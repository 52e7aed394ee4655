#pragma once

#include <cstdint>

namespace ravo::server {

// Numbers handed out one at a time, each one more than the one before,
// starting after `last`: connection numbers (from 1) and player numbers
// (from 1000001). A number is never handed out twice in a run.
class NumberSequence {
public:
    explicit NumberSequence(std::uint64_t last) : base_(last), last_(last) {}

    std::uint64_t next() { return ++last_; }
    // The last number handed out (`last` before the first).
    std::uint64_t last() const { return last_; }
    // How many have been handed out.
    std::uint64_t handed_out() const { return last_ - base_; }

private:
    std::uint64_t base_;
    std::uint64_t last_;
};

} // namespace ravo::server
