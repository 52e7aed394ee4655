#include "shared/platform/reload_signal.hpp"

namespace ravo {

// Windows has no hang-up signal to ask for a reload with: no request ever
// arrives.
void install_reload_handler() {}

bool take_reload_request() {
    return false;
}

} // namespace ravo
