#pragma once

#include <string>

namespace ravo::swarm {

// Writes `line` to `path`: whole, to a new temporary file beside it (from
// mkstemp: no existing file is opened, no planted link followed), then
// renamed over `path`. Raises std::runtime_error "cannot write the summary
// file PATH: REASON". Main thread only (it reads the process's umask).
void write_summary_file(const std::string& path, const std::string& line);
// The same for another result: "cannot write the WHAT PATH: REASON".
void write_result_file(const std::string& what, const std::string& path, const std::string& text);

} // namespace ravo::swarm
