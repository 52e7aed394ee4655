#include "client/app/entry.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/app/command_line.hpp"
#include "client/session/input/interactive_lines.hpp"
#include "client/app/login_inputs.hpp"
#include "client/app/options.hpp"
#include "client/app/placeholder_options.hpp"
#include "client/app/session_driver.hpp"
#include "client/app/status_query.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/platform/signals.hpp"
#include "shared/platform/sleep.hpp"
#include "shared/platform/standard_descriptors.hpp"
#include "shared/platform/standard_streams.hpp"

namespace ravo {
namespace {

int run_program(const std::vector<std::string>& arguments) {
    Options options = parse_command_line(arguments);

    check_login_inputs(options);
    if (options.login_stdin) check_login_loopback(options);
    refuse_placeholders(options, PlaceholderRefusal::at_start);
    if (options.login_stdin) read_login_record(options);

    // Events reach the reader as they are written (the event sink writes
    // each line straight to the descriptor, and nothing waits in stdio). A
    // reader that closed its end of the pipe makes writes fail instead of
    // ending the program.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ignore_broken_pipe();

    if (options.query) {
        options.transport_options.timeout_ms = options.timeout_ms;
        std::unique_ptr<net::Endpoint> endpoint = net::make_endpoint(options.transport_options);
        query_status(options, *endpoint);
        endpoint->shutdown();
        return 0;
    }

    if (!options.login_file.empty()) apply_login_file(options);
    check_join_token_tls(options);

    install_console_control_handler();
    request_timer_resolution();

    // The interactive reader reads standard input through stdio, which may
    // already hold the command lines that followed a login record.
    if (options.interactive) {
        std::thread(static_cast<void (*)()>(read_interactive_lines)).detach();
    }

    std::unique_ptr<net::Endpoint> endpoint = net::make_endpoint(options.transport_options);
    for (std::uint32_t repetition = 0; repetition < options.repeat; ++repetition) {
        if (stop_requested.load()) break;
        run(options, *endpoint);
    }
    endpoint->shutdown();
    return 0;
}

void report_fatal(const std::string& message) {
    std::string line = message + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int client_main(const std::vector<std::string>& arguments) {
    open_missing_standard_descriptors();
    use_binary_standard_streams();
    try {
        return run_program(arguments);
    } catch (const std::exception& error) {
        report_fatal(error.what());
    } catch (...) {
        report_fatal("unknown error");
    }
    return 1;
}

} // namespace ravo
