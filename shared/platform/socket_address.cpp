/*
 * Converts IPv4 addresses between host byte order and the network order of the system's
 * structures, and recognises numeric addresses with inet_pton.
 */
#include "shared/platform/socket_address.hpp"

namespace ravo::platform {

sockaddr_in to_sockaddr(const Ipv4Address& address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(address.port);
    result.sin_addr.s_addr = htonl(address.address);
    return result;
}

bool parse_ipv4(const std::string& host, std::uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

bool is_numeric_address(const std::string& host) {
    // Sixteen bytes, room for either family's result, which is then dropped.
    in6_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

} // namespace ravo::platform
