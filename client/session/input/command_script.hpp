#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravo {

// The --commands value: split at every ';', spaces removed from the front of
// each piece, empty pieces dropped; the rest appended in order.
void append_commands(std::string_view text, std::vector<std::string>& commands);

// The --commands-file value: every line of the file, without a UTF-8 byte
// order mark and without trailing '\r' and spaces, except blank lines and
// lines beginning with '#'. Raises "cannot read commands file".
void append_commands_file(const std::string& path, std::vector<std::string>& commands);

} // namespace ravo
