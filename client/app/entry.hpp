#pragma once

namespace ravo {

// The client program: parses the command line, runs the start-up checks and
// login steps, then one status query or the repeated sessions. Every failure
// becomes one line on standard error and the status 1; nothing else is
// written for it.
int client_main(int argc, char** argv);

} // namespace ravo
