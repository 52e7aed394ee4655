#pragma once

#include "client/app/options.hpp"
#include "shared/net/endpoint.hpp"

namespace ravo {

// Carries out one session, from connecting to clean-up.
void run(const Options& options, net::Endpoint& endpoint);

} // namespace ravo
