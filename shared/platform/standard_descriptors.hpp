#pragma once

namespace ravo {

// A program started with standard input, output or error closed would hand
// that descriptor number to its first socket or file: event lines would then
// go into a connection, and a reader of standard input would read a peer's
// records. Opens each closed one on the null device instead, so output is
// discarded and input is at its end. Called first thing by every program.
void open_missing_standard_descriptors();

} // namespace ravo
