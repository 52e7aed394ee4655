#pragma once

// Where the picture's names go: rectangles in pixels that must not overlap,
// inside the plot. A name is tried at a few places around its mark and left
// out where none is free.

#include <vector>

namespace ravo::view {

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

private:
    Box bounds_;
    std::vector<Box> taken_;
};

} // namespace ravo::view
