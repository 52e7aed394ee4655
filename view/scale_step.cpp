#include "view/scale_step.hpp"

#include <cmath>
#include <initializer_list>

namespace ravo::view {

double scale_step(double at_least) {
    if (!(at_least > 0) || !std::isfinite(at_least)) {
        return 1;
    }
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

} // namespace ravo::view
