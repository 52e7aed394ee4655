#pragma once

namespace ravo {

// POSIX: a program started with standard input, output or error closed
// would hand that descriptor number to its first socket: event lines would
// then go into the connection, and the interactive reader would read the
// server's records as commands. Each closed one is opened on /dev/null
// instead, so output is discarded and input is at its end. Windows numbers
// its sockets apart from its standard handles: nothing to do there.
void open_missing_standard_descriptors();

// Windows: standard input and output in binary mode, so that every event
// line ends with one line feed and no carriage return, and input bytes
// (CR LF, 0x1A) reach the login and command readers unchanged. POSIX
// streams are binary already.
void use_binary_standard_streams();

} // namespace ravo
