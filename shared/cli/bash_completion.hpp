#pragma once

#include <string>

namespace ravo::cli {

class CommandLine;

// The bash completion script of a program, from its command line: every
// option shown in its help, --help and --version only as the first word,
// and each option's values as its Completion says.
std::string bash_completion(const CommandLine& line);

} // namespace ravo::cli
