#pragma once

namespace ravo {

// True when standard input is an interactive terminal (not redirected from
// a file or a pipe). A launcher login on standard input is refused then.
bool stdin_is_console();

} // namespace ravo
