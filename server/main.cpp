// ravo-server: the reference server of the shared world.

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "shared/platform/reload_signal.hpp"
#include "shared/platform/signals.hpp"
#include "shared/platform/standard_descriptors.hpp"
#include "server/ops/event_log.hpp"
#include "server/ops/startup_error.hpp"
#include "server/server.hpp"
#include "server/server_options.hpp"

int main(int argc, char** argv) {
    ravo::open_missing_standard_descriptors();
#if defined(__GLIBC__)
    // Blocks of a megabyte and more (the accounts' arrays, a data file's
    // text) are mapped each on their own, so that the memory of a store
    // dropped after a reload goes back to the system at once. Left to
    // itself glibc raises this bound as such blocks come and go, and then
    // keeps them in its heaps, where a freed store stays resident.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const ravo::server::ServerOptions options = ravo::server::parse_server_options(args);
        if (options.request != ravo::cli::Request::run) {
            return ravo::cli::write_text(ravo::server::server_text(options.request));
        }
        ravo::install_console_control_handler();
        ravo::install_reload_handler();
        ravo::server::EventLogSettings settings;
        settings.address_per_second = options.events_per_second;
        settings.address_burst = options.events_per_second * 50;
        settings.lines_per_second = options.log_lines_per_second;
        ravo::server::EventLog events(stdout, settings);
        ravo::server::ConnectionLimits limits;
        limits.unjoined_per_address = options.unjoined_per_address;
        limits.players_per_address = options.players_per_address;
        ravo::server::Server server(options, events, limits);
        try {
            server.start();
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(
                ravo::server::listen_error_text(options.transport.host, options.port, error.what()));
        }
        server.run(ravo::stop_requested);
        return 0;
    } catch (const std::exception& error) {
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
}
