#pragma once

// Where the picture's names go: rectangles in pixels that must not overlap,
// inside the plot. A name is tried at a few places around its mark and left
// out where none is free.

#include <optional>
#include <string_view>
#include <vector>

namespace ravo::view {

// Where a name goes: its anchor and baseline.
struct NamePlace {
    double x = 0;
    double y = 0;       // the baseline
    bool end = false;   // anchored at its end (left of its mark)
};

struct Box {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool overlaps(const Box& other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

class LabelBoxes {
public:
    explicit LabelBoxes(Box bounds) : bounds_(bounds) {}

    // A mark: no name may cover it.
    void reserve(const Box& box) { taken_.push_back(box); }
    // Takes `box` when it lies inside the bounds and overlaps nothing taken;
    // returns whether it did.
    bool take(const Box& box);
    // Takes the first free place for a name `width` pixels wide beside a
    // mark at (x, y): right above, right below, left above, left below.
    std::optional<NamePlace> place_name(double x, double y, double width);

private:
    Box bounds_;
    std::vector<Box> taken_;
};

// The width of `text` in the picture's font (12 px sans-serif), estimated
// on the wide side so that names placed apart do not touch.
double text_width(std::string_view text);

} // namespace ravo::view
