/*
 * Reads the backlog limit through C stdio and from_chars, with SOMAXCONN when the file does not
 * open or yields no positive int.
 */
#include "shared/net/listen_backlog.hpp"

#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <cstdio>

namespace ravo::net {

int system_listen_backlog() {
    std::FILE* limit = std::fopen("/proc/sys/net/core/somaxconn", "r");
    if (limit == nullptr) {
        return SOMAXCONN;
    }
    char text[32] = {};
    const std::size_t size = std::fread(text, 1, sizeof text - 1, limit);
    std::fclose(limit);
    const char* first = text;
    const char* last = text + size;
    // from_chars skips no leading white space itself; a newline after the digits merely ends the
    // number.
    while (first != last && std::isspace(static_cast<unsigned char>(*first))) {
        ++first;
    }
    int backlog = 0;
    const auto [end, error] = std::from_chars(first, last, backlog);
    if (error == std::errc() && end != first && backlog > 0) {
        return backlog;
    }
    return SOMAXCONN;
}

} // namespace ravo::net
