#pragma once

#include "client/app/options.hpp"
#include "shared/net/endpoint.hpp"

namespace ravo {

// Runs one status query against the server and writes its event.
void query_status(const Options& options, net::Endpoint& endpoint);

} // namespace ravo
