/*
 * Escapes text in one pass that copies runs of plain bytes whole and writes an escape sequence
 * where a byte ends a run; the string-returning form is the same pass into a new buffer.
 */
#include "shared/text/json_escape.hpp"

namespace ravo {

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t copied = 0;  // start of the run of bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out.append(text.data() + copied, i - copied);
        copied = i + 1;
        switch (byte) {
        case '\t': out.append("\\t", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        default: {
            const char escaped[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0f]};
            out.append(escaped, sizeof escaped);
            break;
        }
        }
    }
    // Appends the run after the last escape, or the whole text if nothing was escaped.
    out.append(text.data() + copied, text.size() - copied);
}

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_json_escaped(out, text);
    return out;
}

} // namespace ravo
