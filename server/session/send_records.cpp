/*
 * Passes queued records to a connection one by one, moving the payload of an unshared record, and
 * clears the list through a destructor, which runs when a send throws as well.
 */
#include "server/session/send_records.hpp"

#include <utility>

namespace ravo::server {
namespace {

// Empties the records however the sending ends.
struct Emptied {
    std::vector<OutgoingRecord>& records;
    ~Emptied() { records.clear(); }
};

} // namespace

void send_records(std::vector<OutgoingRecord>& records, net::Connection& connection) {
    const Emptied emptied{records};
    for (OutgoingRecord& record : records) {
        if (record.shared.empty()) {
            connection.send(std::move(record.payload), record.key);
        } else {
            connection.send_shared(record.payload, record.shared, record.key);
        }
    }
}

} // namespace ravo::server
