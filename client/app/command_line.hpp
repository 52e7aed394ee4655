#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/app/options.hpp"

namespace ravo {

// Turns the arguments after the program name (name/value pairs) into the
// option record. Raises std::runtime_error with the option's message on the
// first argument that is refused.
Options parse_command_line(const std::vector<std::string>& arguments);

// The --commands value: split at every ';', spaces removed from the front of
// each piece, empty pieces dropped; the rest appended in order.
void append_commands(std::string_view text, std::vector<std::string>& commands);

// The --commands-file value: every line of the file, without a UTF-8 byte
// order mark and without trailing '\r' and spaces, except blank lines and
// lines beginning with '#'. Raises "cannot read commands file".
void append_commands_file(const std::string& path, std::vector<std::string>& commands);

// Refuses a --host-profile value that is not 1 to 64 bytes of a-z 0-9 . _ / -
// beginning with a letter or digit.
void check_host_profile(std::string_view profile);

} // namespace ravo
