/*
 * The POSIX variant of the Wine check, which is a constant no.
 */
#include "tests/support/wine_host.hpp"

namespace ravo::test {

bool running_under_wine() {
    return false;
}

} // namespace ravo::test
