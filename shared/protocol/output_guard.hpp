#pragma once

#include <cstddef>
#include <string>

namespace ravo {

// Restores an output buffer to its length at construction unless commit()
// is called, so that a failed encoding never leaves partial bytes behind.
class OutputGuard {
public:
    explicit OutputGuard(std::string& out) noexcept : out_(out), size_(out.size()) {}
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;
    ~OutputGuard() {
        if (!committed_) out_.resize(size_);
    }
    void commit() noexcept { committed_ = true; }

private:
    std::string& out_;
    std::size_t size_;
    bool committed_ = false;
};

} // namespace ravo
