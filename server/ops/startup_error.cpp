/*
 * Parses the error number after a fixed prefix by hand and falls back to the transport's own words
 * when no plain short number follows.
 */
#include "server/ops/startup_error.hpp"

#include <cctype>
#include <cstring>

namespace ravo::server {
namespace {

constexpr std::string_view socket_error_prefix = "socket error ";

// strerror's text with a lower-case first letter ("address already in use").
std::string error_description(int error_number) {
    std::string text = std::strerror(error_number);
    if (!text.empty()) {
        // The cast is needed because tolower is undefined for a negative char other than EOF.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

} // namespace

std::string listen_error_text(std::string_view host, unsigned port, std::string_view what) {
    std::string text = "cannot listen on " + std::string(host) + ":" + std::to_string(port) + ": ";
    if (what.substr(0, socket_error_prefix.size()) == socket_error_prefix) {
        const std::string_view digits = what.substr(socket_error_prefix.size());
        int error_number = 0;
        bool numeric = !digits.empty() && digits.size() < 6;
        for (char c : digits) {
            numeric = numeric && c >= '0' && c <= '9';
            error_number = error_number * 10 + (c - '0');
        }
        if (numeric) {
            return text + error_description(error_number);
        }
    }
    // Reached without the prefix, or when its tail is empty, too long or not all digits, as in
    // "socket error 9x".
    return text + std::string(what);
}

} // namespace ravo::server
