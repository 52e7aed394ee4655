#pragma once

#include <vector>

namespace ravo::view {

// The smallest of 1, 2 and 5 times a power of ten that is at least `at_least`
// (a positive, finite length); grid lines, ticks and scale bars use it.
double scale_step(double at_least);

// The multiples of `step` from `low` to `high`, in ascending order, at most
// `max_marks` of them. Far from the origin a step may be lost in the
// precision of a double: the marks then stop rather than repeat.
std::vector<double> scale_marks(double low, double high, double step, int max_marks = 200);

} // namespace ravo::view
