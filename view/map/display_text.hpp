#pragma once

// How a name or a text from the stream is shown. The client passes player
// names and texts through as they came, so a line may hold any character:
// every control character (C0, DEL and C1) is shown as a visible
// placeholder instead of reaching the terminal or the picture, where a tab,
// a carriage return or a backspace would move the cursor and an escape
// would start a terminal command.
//
// Placeholders, in caret notation as `cat -v` writes them: "^@" to "^_" for
// U+0000 to U+001F (a tab is "^I", a carriage return "^M", an escape "^["),
// "^?" for DEL, and "M-^@" to "M-^_" for U+0080 to U+009F.

#include <string>
#include <string_view>

namespace ravo::view {

// Appends the code point `c` of `text` as shown: a placeholder for a
// control character, its UTF-8 bytes otherwise.
void append_shown(char32_t c, std::string& out);

// Decodes the next character of `text` at `at` (advancing it): a code
// point, or '?' for a byte that does not start a UTF-8 sequence.
char32_t next_code_point(std::string_view text, std::size_t& at);

// `text` with every control character replaced by its placeholder and every
// byte that is not UTF-8 by '?'.
std::string shown_text(std::string_view text);
// The same, cut to at most `max_chars` characters (a placeholder counts as
// the characters it is written with); where it was cut the last of them is
// an ellipsis ("…").
std::string shown_text(std::string_view text, std::size_t max_chars);

// A text cut to fit a number of terminal cells.
struct CellText {
    std::string bytes;  // what to write
    int cells = 0;      // the cells it takes
    bool cut = false;   // whether it ends in the ellipsis
};

// `text` as shown on a terminal in at most `max_cells` cells: placeholders
// for control characters; with `utf8` (the terminal's character set) every
// other character as it is, in as many cells as it takes ("?" for one that
// the terminal cannot show), without it every character outside ASCII as
// '?'. A text that does not fit is cut and ends in an ellipsis: "…" with
// `utf8`, "..." without.
CellText cell_text(std::string_view text, int max_cells, bool utf8);

} // namespace ravo::view
