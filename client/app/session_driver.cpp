#include "client/app/session_driver.hpp"

#include <stdexcept>

namespace ravo {

void run(const Options&, net::Endpoint&) {
    throw std::runtime_error("session not built");
}

} // namespace ravo
