#pragma once

namespace ravo {

// Windows: standard input and output in binary mode, so that every event
// line ends with one line feed and no carriage return, and input bytes
// (CR LF, 0x1A) reach the login and command readers unchanged. POSIX
// streams are binary already.
void use_binary_standard_streams();

} // namespace ravo
