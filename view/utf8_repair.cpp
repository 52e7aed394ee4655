/*
 * Checks UTF-8 one sequence at a time and builds a cleaned copy of a text. The first byte fixes
 * the length and the range allowed for the second byte; any later bytes need only be continuation
 * bytes.
 */
#include "view/utf8_repair.hpp"

namespace ravo::view {

// `at` must be less than text.size(), as the first byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        high = c == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, so a cut-off sequence is rejected before its missing second
    // byte is read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(at + k) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

void repair_utf8(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += '?';
            // Skips one byte only, so a good character right behind a bad one survives: e2 41
            // becomes "?A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

} // namespace ravo::view
