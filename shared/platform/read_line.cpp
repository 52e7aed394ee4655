/*
 * Collects a line byte by byte, noting whether any byte came.
 */
#include "shared/platform/read_line.hpp"

namespace ravo {

bool read_line(std::FILE* file, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        const int next = std::getc(file);
        if (next == EOF) {
            return any;
        }
        // Tells an empty line from the end: "a\n\nb" yields "a", "", "b", then false.
        any = true;
        if (next == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(next));
    }
}

} // namespace ravo
