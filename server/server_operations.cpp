// What the operator asks of a running server: reloading the data directory
// (SIGHUP) and the account of a clean stop.

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "shared/platform/clock.hpp"
#include "server/server.hpp"

namespace ravo::server {

// New logins and commands see the new accounts and tokens once the reload
// has been handed over; players already logged in keep their sessions. The
// files are read on the reloader's thread, and until they have been read
// whole the old data stays in use; on any error it stays for good.
void Server::reload_data() {
    if (options_.data_dir.empty()) {
        EventLine line("reload_failed");
        line.text("error", "no data directory to reload (start with --data DIR)");
        events_.write(line);
        return;
    }
    reloader_.request();
}

// At a tick boundary: a finished reload replaces the store in use, and the
// old store is freed on the reloader's thread. The event log is written
// here, on the game loop's thread, as everywhere else.
void Server::finish_reload() {
    std::optional<AccountReloader::Outcome> outcome = reloader_.take_finished();
    if (!outcome) {
        return;
    }
    try {
        if (outcome->error) {
            std::rethrow_exception(outcome->error);
        }
    } catch (const std::runtime_error& error) {
        EventLine line("reload_failed");
        line.text("error", error.what());
        events_.write(line);
        return;
    }
    reloader_.retire(std::exchange(accounts_, std::move(*outcome->store)));
    EventLine line("reloaded");
    line.text("data", options_.data_dir)
        .number("accounts", accounts_.account_count())
        .number("tokens", accounts_.token_count());
    events_.write(line);
}

void Server::write_stopped(const char* reason) {
    EventLine line("stopped");
    line.text("reason", reason)
        .number("players_served", services_.players.handed_out())
        .number("uptime_ms", now_ms() - start_ms_);
    events_.write_last(line);
}

} // namespace ravo::server
