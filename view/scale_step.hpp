#pragma once

namespace ravo::view {

// The smallest of 1, 2 and 5 times a power of ten that is at least `at_least`
// (a positive, finite length); grid lines, ticks and scale bars use it.
double scale_step(double at_least);

} // namespace ravo::view
