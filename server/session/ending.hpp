#pragma once

#include <optional>
#include <string>

#include "shared/protocol/message/reject_reason.hpp"

namespace ravo::server {

// How a connection ended: "dropped" (a limit passed or the peer broke the
// protocol; `text` the error), "rejected" (a Reject; `text` its detail),
// "left" (`text` why: "leave", "closed", "shutdown") or "answered" (a
// status reply). `reason` is the Reject reason sent with it, if any.
struct Ending {
    std::string kind;
    std::optional<RejectReason> reason;
    std::string text;
};

} // namespace ravo::server
