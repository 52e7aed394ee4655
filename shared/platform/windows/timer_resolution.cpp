#include "shared/platform/sleep.hpp"

#include <windows.h>
#include <timeapi.h>

namespace ravo {

// The system timer's default period (about 15.6 ms) would stretch every
// 1 ms pause of the main loop. The request is made once and never released:
// the system drops it when the process ends.
void request_timer_resolution() {
    static const bool requested = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)requested;
}

} // namespace ravo
