/*
 * Finds a round spacing for grid lines and lists where those lines fall. The two functions hold no
 * state, and the step from the first is what the second expects.
 */
#include "view/map/scale_step.hpp"

#include <cmath>
#include <initializer_list>

namespace ravo::view {

double scale_step(double at_least) {
    if (!(at_least > 0) || !std::isfinite(at_least)) {
        return 1;
    }
    // For 30 the power is 10: 10 and 20 are too small, so 50 is returned. For 70 none fits, and
    // the next power gives 100.
    double power = std::pow(10.0, std::floor(std::log10(at_least)));
    for (;;) {
        for (double factor : {1.0, 2.0, 5.0}) {
            // A little slack, so that 20 asks for 20 and not 50 after rounding.
            if (factor * power >= at_least * (1 - 1e-9)) {
                return factor * power;
            }
        }
        power *= 10;
    }
}

std::vector<double> scale_marks(double low, double high, double step, int max_marks) {
    std::vector<double> marks;
    if (!(step > 0) || !std::isfinite(low) || !std::isfinite(high) || !std::isfinite(step)) {
        return marks;
    }
    const double first = std::ceil(low / step) * step;
    for (int i = 0; i < max_marks; ++i) {
        // Multiplying by i, rather than adding step each time, keeps rounding errors from piling
        // up.
        const double mark = first + i * step;
        if (mark > high || (!marks.empty() && mark <= marks.back())) {
            break;
        }
        marks.push_back(mark);
    }
    return marks;
}

} // namespace ravo::view
