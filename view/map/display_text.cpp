/*
 * Turns stream text into what can be displayed, one character at a time: next_code_point decodes,
 * and append_shown writes a placeholder or the character's UTF-8 bytes. The two cutting functions
 * also remember the last point at which the ellipsis would still fit, so they can go back to it
 * without splitting a character or placeholder.
 */
#include "view/map/display_text.hpp"

#include <wchar.h>

#include "shared/text/utf8.hpp"

namespace ravo::view {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The cells a character other than a control takes on a terminal.
int cells_of(char32_t c, bool utf8) {
    if (c < 0x80 || !utf8) {
        return 1;
    }
    // wcwidth follows the process's locale and returns -1 for a character it holds unprintable;
    // cell_text handles that.
    return ::wcwidth(static_cast<wchar_t>(c));
}

} // namespace

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const std::size_t length = utf8_sequence_length(text, at);
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k])); };
    char32_t c = '?';
    switch (length) {
    case 1: c = byte(0); break;
    case 2: c = (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f); break;
    case 3: c = (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f); break;
    case 4:
        c = (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
        break;
    default: break;
    }
    // Moves on by at least one byte even when there is no sequence, so loops over the text end.
    at += length == 0 ? 1 : length;
    return c;
}

void append_shown(char32_t c, std::string& out) {
    if (!is_control(c)) {
        append_utf8(c, out);
        return;
    }
    // U+0085 becomes "M-" and then 0x05, shown as "^E".
    if (c >= 0x80) {
        out += "M-";
        c -= 0x80;
    }
    out += '^';
    // A tab, 0x09, plus 0x40 gives 'I'. DEL needs its own case because 0x7f + 0x40 is outside
    // ASCII.
    out += c == 0x7f ? '?' : static_cast<char>(c + 0x40);
}

std::string shown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        append_shown(next_code_point(text, at), out);
    }
    return out;
}

std::string shown_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t cut = 0;  // the bytes of the characters that leave room for the ellipsis
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        const std::size_t before = out.size();
        append_shown(c, out);
        // Placeholders are ASCII, so their bytes equal their characters: 2, or 4 with "M-".
        chars += is_control(c) ? out.size() - before : 1;
        if (chars > max_chars) {
            out.resize(cut);
            return out + "\xe2\x80\xa6";
        }
        // "abcd" with a limit of 3 sets the cut after "ab"; "c" fills the limit, "d" exceeds it,
        // and the result is "ab…".
        if (chars < max_chars) {
            cut = out.size();
        }
    }
    return out;
}

CellText cell_text(std::string_view text, int max_cells, bool utf8) {
    const std::string_view ellipsis = utf8 ? "\xe2\x80\xa6" : "...";
    const int ellipsis_cells = utf8 ? 1 : 3;
    CellText out;
    if (max_cells <= 0) {
        return out;
    }
    // Where the text is cut, room left for the ellipsis, if the rest does
    // not fit after all.
    std::size_t cut_bytes = 0;
    int cut_cells = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = next_code_point(text, at);
        int cells = 0;
        if (is_control(c)) {
            // The widths of "M-^X" and "^X"; they must match what append_shown writes.
            cells = c >= 0x80 ? 4 : 2;
        } else {
            cells = cells_of(c, utf8);
            if (cells < 0 || (!utf8 && c >= 0x80)) {
                c = '?';
                cells = 1;
            } else if (cells == 0 && out.cells == 0) {
                // A combining mark with nothing before it would join the
                // cell before the text.
                c = '?';
                cells = 1;
            }
        }
        if (out.cells + cells > max_cells) {
            out.bytes.resize(cut_bytes);
            out.cells = cut_cells;
            // With fewer cells than the ellipsis needs, the result is empty but still marked as
            // cut.
            if (max_cells >= ellipsis_cells) {
                out.bytes.append(ellipsis);
                out.cells += ellipsis_cells;
            }
            out.cut = true;
            return out;
        }
        append_shown(c, out.bytes);
        out.cells += cells;
        // "abcdef" in 5 cells without utf8 keeps "ab" and adds "...". A combining mark adds no
        // cells, so it moves the cut along and stays with its base character.
        if (out.cells <= max_cells - ellipsis_cells) {
            cut_bytes = out.bytes.size();
            cut_cells = out.cells;
        }
    }
    return out;
}

} // namespace ravo::view
