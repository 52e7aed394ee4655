/*
 * Grants a rectangle only when it lies within the bounds and clear of each one stored so far,
 * marks and names alike.
 */
#include "view/label_boxes.hpp"

#include <algorithm>

namespace ravo::view {

bool LabelBoxes::take(const Box& box) {
    if (box.left < bounds_.left || box.right > bounds_.right || box.top < bounds_.top ||
        box.bottom > bounds_.bottom) {
        return false;
    }
    if (std::any_of(taken_.begin(), taken_.end(), [&](const Box& t) { return t.overlaps(box); })) {
        return false;
    }
    taken_.push_back(box);
    return true;
}

} // namespace ravo::view
