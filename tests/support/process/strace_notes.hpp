#pragma once

// A traced program's own standard error: the lines strace itself writes
// there ("strace: …", a seccomp filter it could not install, say) are left
// out, so a test under strace compares what the program said.

#include <string>

namespace ravo::test {

inline std::string without_strace_notes(const std::string& err) {
    std::string out;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 8, "strace: ") != 0) out.append(err, at, end - at);
        at = end;
    }
    return out;
}

}  // namespace ravo::test
