#pragma once

#include <string>
#include <string_view>

#include "client/app/options.hpp"

namespace ravo {

// Options of the full client (overlay, voice, HUD, content) that this build
// accepts and checks but does not act on: most are read and ignored, a few
// refuse the run. All of them are listed once, in placeholder_options.cpp.

// When a placeholder's value refuses the run.
enum class PlaceholderRefusal {
    at_start,     // before the login steps and any connection
    per_session,  // by each session, once it is connected
};

// Reads `value` into `options` when `name` is a placeholder option and
// returns true; false for any other name. Raises std::runtime_error with the
// option's message for a value it does not accept.
bool read_placeholder_option(std::string_view name, const std::string& value, Options& options);

// Raises std::runtime_error with the message of the first placeholder whose
// value, refused at `when`, is set in `options`.
void refuse_placeholders(const Options& options, PlaceholderRefusal when);

} // namespace ravo
