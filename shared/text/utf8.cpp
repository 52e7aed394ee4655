/*
 * Checks and repairs UTF-8 around one function that measures the sequence at an index. The
 * validator and the copying function both walk the text by the returned length, and treat 0 as
 * ill-formed: the first stops, the second substitutes and goes on.
 */
#include "shared/text/utf8.hpp"

#include <cstdint>

namespace ravo {
// The index must be below text.size(), since the lead byte is read without a check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;   // bounds of the second byte, which rule out
    std::uint8_t high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Examples of what the bounds reject: E0 80 (overlong), ED A0 (U+D800 onwards), F0 80
        // (overlong) and F4 90 (U+110000 onwards).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first so that the second byte is read only if present.
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void append_valid_utf8(std::string& out, std::string_view text, std::string_view replacement) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += replacement;
            // Moving on by a single byte lets a valid character after a broken sequence survive:
            // E2 82 41 gives two replacements, then "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

} // namespace ravo
