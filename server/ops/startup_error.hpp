#pragma once

#include <string>
#include <string_view>

namespace ravo::server {

// The message for a listening socket that could not be set up, for the
// operator: "cannot listen on 127.0.0.1:30120: address already in use".
// `what` is the transport's message; its "socket error N" becomes the
// system's description of error N.
std::string listen_error_text(std::string_view host, unsigned port, std::string_view what);

} // namespace ravo::server
