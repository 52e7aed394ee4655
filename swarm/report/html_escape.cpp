/*
 * Escapes in a single pass over the input, so the "&" of an inserted reference is not escaped
 * again.
 */
#include "swarm/report/html_escape.hpp"

namespace ravo::swarm {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
            // and be replaced as control characters.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
                out += "\xEF\xBF\xBD";
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace ravo::swarm
