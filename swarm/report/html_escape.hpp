#pragma once

#include <string>
#include <string_view>

namespace ravo::swarm {

// `text` for HTML and SVG text and attribute values: & < > " ' as
// character references, other control characters (but tab and newline) as
// U+FFFD.
std::string html_escape(std::string_view text);

} // namespace ravo::swarm
