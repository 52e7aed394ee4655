// What the operator asks of a running server: reloading the data directory
// (SIGHUP) and the account of a clean stop.

#include <stdexcept>

#include "shared/platform/clock.hpp"
#include "server/server.hpp"

namespace ravo::server {
namespace {

constexpr std::uint64_t first_player = 1000000;  // player numbers count up from here

} // namespace

// New logins and commands see the new accounts and tokens at once; players
// already logged in keep their sessions. On any error the old data stays.
void Server::reload_data() {
    if (options_.data_dir.empty()) {
        EventLine line("reload_failed");
        line.text("error", "no data directory to reload (start with --data DIR)");
        events_.write(line);
        return;
    }
    try {
        accounts_ = AccountStore::load(options_.data_dir);
    } catch (const std::runtime_error& error) {
        EventLine line("reload_failed");
        line.text("error", error.what());
        events_.write(line);
        return;
    }
    EventLine line("reloaded");
    line.text("data", options_.data_dir)
        .number("accounts", accounts_.account_count())
        .number("tokens", accounts_.token_count());
    events_.write(line);
}

void Server::write_stopped(const char* reason) {
    EventLine line("stopped");
    line.text("reason", reason)
        .number("players_served", services_.next_player - first_player)
        .number("uptime_ms", now_ms() - start_ms_);
    events_.write_last(line);
}

} // namespace ravo::server
