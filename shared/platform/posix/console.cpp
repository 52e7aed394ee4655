/*
 * Asks the system whether descriptor 0 is a terminal; a closed descriptor counts as none.
 */
#include "shared/platform/console.hpp"

#include <unistd.h>

namespace ravo {

bool stdin_is_console() {
    return isatty(STDIN_FILENO) == 1;
}

} // namespace ravo
