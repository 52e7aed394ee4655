#pragma once

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace ravo {

// Lines read from standard input by the interactive reader thread, oldest
// first, and whether that input has ended. Shared by every session of the
// program run; every access holds lines_mutex. The queue and the lock are
// never destroyed: the detached reader may still be inside a read (and then
// append) while the program exits.
extern std::deque<std::string>& pending_lines;
extern bool input_ended;
extern std::mutex& lines_mutex;

// The reader thread's body: reads standard input (through stdio, which
// also holds the bytes it buffered after a login record) line by line until
// it ends or fails, then sets input_ended. Touches nothing else.
void read_interactive_lines();

// The same over any file; for tests.
void read_interactive_lines(std::FILE* in);

// Takes the oldest pending line into `line` (which becomes empty when there
// is none). Returns true when the input has ended and no line is left after
// this removal.
bool take_interactive_line(std::string& line);

} // namespace ravo
