#pragma once

#include <cstdio>
#include <string>

namespace ravo {

// Reads the next line of `file` into `line`, without its '\n' (a '\r'
// before it stays). A last line that has no '\n' is a line too. False, with
// `line` empty, when the file is at its end or fails before any byte of a
// line; the file's error flag then tells the two apart. Reads through stdio,
// so it goes on where other stdio reads of the same file stopped.
bool read_line(std::FILE* file, std::string& line);

} // namespace ravo
