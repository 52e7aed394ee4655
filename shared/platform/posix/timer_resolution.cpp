#include "shared/platform/sleep.hpp"

namespace ravo {

// Linux timers already have a resolution far below 1 ms.
void request_timer_resolution() {}

} // namespace ravo
