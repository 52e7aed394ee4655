#pragma once

#include <string>
#include <string_view>

namespace ravo {

// Where finished lines of text go: standard output, a file, or memory. One
// call hands over whole lines; false when they could not all be written
// (a reader that closed its pipe, a full disk), after which the writer may
// drop what follows. Never raises.
class LineOutput {
public:
    virtual bool write(std::string_view lines) noexcept = 0;

protected:
    LineOutput() = default;
    LineOutput(const LineOutput&) = default;
    LineOutput& operator=(const LineOutput&) = default;
    ~LineOutput() = default;
};

// Lines kept in memory, in the order written.
class StringOutput final : public LineOutput {
public:
    bool write(std::string_view lines) noexcept override {
        try {
            text_.append(lines);
        } catch (...) {
            return false;
        }
        return true;
    }

    const std::string& text() const noexcept { return text_; }
    void clear() noexcept { text_.clear(); }

private:
    std::string text_;
};

} // namespace ravo
