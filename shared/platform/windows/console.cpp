#include "shared/platform/console.hpp"

#include <windows.h>

namespace ravo {

// The console-mode query succeeds only for a console handle; a file or a
// pipe (redirected input) fails it.
bool stdin_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace ravo
