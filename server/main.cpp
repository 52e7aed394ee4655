// ravo-server: the reference server of the shared world.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "shared/platform/signals.hpp"
#include "shared/platform/standard_descriptors.hpp"
#include "server/event_log.hpp"
#include "server/server.hpp"
#include "server/server_options.hpp"

int main(int argc, char** argv) {
    ravo::open_missing_standard_descriptors();
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const ravo::server::ServerOptions options = ravo::server::parse_server_options(args);
        ravo::install_console_control_handler();
        ravo::server::EventLog events(stdout);
        ravo::server::Server server(options, events);
        server.start();
        server.run(ravo::stop_requested);
        return 0;
    } catch (const std::exception& error) {
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
}
