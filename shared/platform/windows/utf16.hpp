#pragma once

// The program's UTF-8 text and the UTF-16 text of the Windows wide-character
// interfaces (command line, file names). A sequence that cannot be
// converted (an unpaired surrogate, bytes that are not UTF-8) becomes the
// replacement character U+FFFD.

#include <string>
#include <string_view>
#include <vector>

namespace ravo::platform {

std::wstring utf16_from_utf8(std::string_view utf8);
std::string utf8_from_utf16(std::wstring_view utf16);

// The arguments after the program's name, as wmain receives them, in UTF-8.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);

} // namespace ravo::platform
