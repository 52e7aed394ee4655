#pragma once

#include <vector>

#include "shared/net/connection.hpp"
#include "server/session/outgoing_record.hpp"

namespace ravo::server {

// Hands `records` to `connection` in order (a shared update by its head and
// the tick's bytes) and empties them. Raises what the connection raises
// (a full output queue): the records are emptied then too.
void send_records(std::vector<OutgoingRecord>& records, net::Connection& connection);

} // namespace ravo::server
