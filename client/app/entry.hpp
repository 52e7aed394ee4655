#pragma once

#include <string>
#include <vector>

namespace ravo {

// The client program: parses the command line, runs the start-up checks and
// login steps, then one status query or the repeated sessions. Every failure
// becomes one line on standard error and the status 1; nothing else is
// written for it. `arguments` are those after the program's name, in UTF-8
// (the entry point converts them where the system gives them otherwise).
int client_main(const std::vector<std::string>& arguments);

} // namespace ravo
