#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/app/options.hpp"
#include "client/session/input/command_script.hpp"

namespace ravo {

// Turns the arguments after the program name (name/value pairs) into the
// option record. Raises std::runtime_error with the option's message on the
// first argument that is refused.
Options parse_command_line(const std::vector<std::string>& arguments);

// Refuses a --host-profile value that is not 1 to 64 bytes of a-z 0-9 . _ / -
// beginning with a letter or digit.
void check_host_profile(std::string_view profile);

} // namespace ravo
