/*
 * Checks the spelling of a host without any lookup, and separately turns a host into an IPv4
 * address and port. Resolving does not repeat the spelling check, and it can block while the
 * system's resolver works.
 */
#include "swarm/options/host_resolution.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace ravo::swarm {

namespace {

constexpr std::size_t max_name_bytes = 253;
constexpr std::size_t max_label_bytes = 63;

bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_numeric_ipv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

} // namespace

// One trailing dot, which marks a fully qualified name, is dropped before lengths are measured.
bool is_host_name_or_ipv4(const std::string& host) {
    if (is_numeric_ipv4(host)) {
        return true;
    }
    std::string name = host;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty() || name.size() > max_name_bytes) {
        return false;
    }
    std::size_t label_start = 0;
    // The loop runs one step past the end, so the last label is checked as if a dot followed it.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            if (!is_label_character(name[i])) return false;
            continue;
        }
        const std::size_t length = i - label_start;
        // The test for an empty label comes first, as it keeps name[i - 1] from being read at i =
        // 0. In "a..b" the second dot finds length 0 and the name is refused.
        if (length == 0 || length > max_label_bytes || name[label_start] == '-' || name[i - 1] == '-') {
            return false;
        }
        label_start = i + 1;
    }
    // A name of digits and dots only would be a malformed address.
    return name.find_first_not_of("0123456789.") != std::string::npos;
}

platform::Ipv4Address resolve_host(const std::string& host, std::uint16_t port) {
    platform::Ipv4Address result;
    result.port = port;
    in_addr numeric{};
    if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
        // Addresses are kept in host byte order.
        result.address = ntohl(numeric.s_addr);
        return result;
    }
    addrinfo hints{};
    // Asking for both families lets a host with only IPv6 addresses get its own message below.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error != 0) {
        // Only EAI_SYSTEM leaves the reason in errno.
        const std::string reason = error == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(error);
        throw std::runtime_error("--host: cannot resolve '" + host + "': " + reason);
    }
    // Frees the list on the return and on the throw.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof(address));
            result.address = ntohl(address.sin_addr.s_addr);
            return result;
        }
    }
    throw std::runtime_error("--host: '" + host + "' has only IPv6 addresses (ravo-swarm connects over IPv4)");
}

} // namespace ravo::swarm
