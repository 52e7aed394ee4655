#pragma once

// Cuts bytes read from a stream into whole lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace ravo::view {

class LineBuffer {
public:
    // A line longer than this is cut off and counted as overlong: it is
    // passed on as one overlong line, never buffered without bound.
    static constexpr std::size_t max_line = 1 << 20;

    // Appends `bytes` and calls `on_line(std::string_view line, bool overlong)`
    // for every line completed, without its line feed (and without a CR
    // before it).
    template <typename OnLine>
    void feed(std::string_view bytes, OnLine&& on_line) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (!overlong_) {
                if (pending_.size() + piece.size() > max_line) {
                    overlong_ = true;
                    pending_.clear();
                } else {
                    pending_.append(piece);
                }
            }
            if (end == std::string_view::npos) {
                return;
            }
            finish_line(on_line);
            bytes.remove_prefix(end + 1);
        }
    }

    // At the end of the input: a last line without a line feed.
    template <typename OnLine>
    void finish(OnLine&& on_line) {
        if (!pending_.empty() || overlong_) {
            finish_line(on_line);
        }
    }

private:
    template <typename OnLine>
    void finish_line(OnLine& on_line) {
        std::string_view line = pending_;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        on_line(line, overlong_);
        pending_.clear();
        overlong_ = false;
    }

    std::string pending_;
    bool overlong_ = false;
};

} // namespace ravo::view
