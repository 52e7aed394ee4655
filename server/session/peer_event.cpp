/*
 * Builds the event lines about one connection; the rejected and left lines are begun by peer_event
 * and then add their own fields, so a field added there appears in all three.
 */
#include "server/session/peer_event.hpp"

namespace ravo::server {

EventLine peer_event(std::string_view event, std::uint64_t connection, std::string_view address) {
    EventLine line(event);
    line.number("connection", connection).text("address", address);
    return line;
}

EventLine rejected_event(std::uint64_t connection, std::string_view address, RejectReason reason,
                         std::string_view detail) {
    EventLine line = peer_event("rejected", connection, address);
    // The reason is written as its numeric id, the same one make_reject sends.
    line.number("reason", reject_reason_id(reason)).text("detail", detail);
    return line;
}

EventLine left_event(std::uint64_t connection, std::string_view address, std::uint64_t player,
                     std::string_view reason) {
    EventLine line = peer_event("left", connection, address);
    line.number("player", player).text("reason", reason);
    return line;
}

} // namespace ravo::server
