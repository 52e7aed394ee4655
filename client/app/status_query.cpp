#include "client/app/status_query.hpp"

#include <stdexcept>

namespace ravo {

void query_status(const Options&, net::Endpoint&) {
    throw std::runtime_error("status query not built");
}

} // namespace ravo
