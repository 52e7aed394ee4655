#pragma once

#include <cstdint>
#include <string>

#include "shared/platform/sockets.hpp"

namespace ravo::swarm {

// Whether `host` is a numeric IPv4 address or a DNS name (labels of
// letters, digits and hyphens, not beginning or ending with a hyphen, at
// most 63 bytes each and 253 in all, an optional final dot).
bool is_host_name_or_ipv4(const std::string& host);

// The address to connect to: `host` as it is when numeric, or else its
// first IPv4 address as the system's resolver (getaddrinfo) gives it, once.
// Raises std::runtime_error "--host: cannot resolve 'HOST': REASON" when
// the name does not resolve, and "--host: 'HOST' has only IPv6 addresses
// (ravo-swarm connects over IPv4)" when it has no IPv4 address.
platform::Ipv4Address resolve_host(const std::string& host, std::uint16_t port);

} // namespace ravo::swarm
