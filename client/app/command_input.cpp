/*
 * Each step sends at most one request, taken from the first source that has something: the login,
 * a vehicle report, the scripted commands, then a typed line. The caller passes in the time, so a
 * pause is only a timestamp that holds back the script while vehicle reports and typed lines go
 * on.
 */
#include "client/app/command_input.hpp"

#include "client/app/events.hpp"
#include "client/app/interactive_lines.hpp"
#include "client/app/parse_number.hpp"

namespace ravo {

namespace {

// A scripted "pause N" holds the list for N ms (at most ten minutes).
constexpr std::string_view pause_prefix = "pause ";
constexpr std::uint32_t max_pause_ms = 600000;

constexpr std::string_view no_gameplay_text = "no gameplay on this connection (use --login)";

} // namespace

CommandInput::CommandInput(const Options& options, ClientSession& session)
    : options_(options), session_(session), has_login_(!options.login.empty()) {}

std::uint64_t CommandInput::send_and_report(MessageType type, std::string_view text) {
    const std::uint64_t id = session_.send_request(type, text);
    awaiting_result_ = true;
    // The login text goes into the request, but its event shows neither that text nor the request
    // id.
    if (type == MessageType::Login) {
        write_login_sent_event();
    } else {
        write_sent_event(id, text);
    }
    return id;
}

void CommandInput::command_step(std::uint64_t now) {
    if (has_login_ && !login_sent_) {
        login_sent_ = true;
        send_and_report(MessageType::Login, options_.login);
        return;
    }

    if (VehicleStore* vehicles = session_.vehicles_store()) {
        const std::string report = vehicles->report(now);
        if (!report.empty()) {
            send_and_report(MessageType::Command, report);
            return;
        }
    }

    if (next_command_ < options_.commands.size() && now >= resume_at_ms_) {
        const std::string_view command = options_.commands[next_command_];
        ++next_command_;
        if (command.starts_with(pause_prefix)) {
            // With now at 2000, "pause 500" sets the resume time to 2500. The pause uses up this
            // step and sends nothing.
            resume_at_ms_ = now + parse_number(command.substr(pause_prefix.size()), 0, max_pause_ms);
        } else {
            send_and_report(MessageType::Command, command);
        }
        return;
    }

    if (!options_.interactive) {
        return;
    }
    const bool ended = take_interactive_line(line_);
    if (line_ == "quit") {
        quit_requested_ = true;
    } else if (line_.empty()) {
        // If the input ends together with a last line of text, that text is handled first and this
        // step does not quit.
        if (ended) {
            quit_requested_ = true;
        }
    } else if (has_login_) {
        send_and_report(MessageType::Command, line_);
    } else {
        write_result_event(0, false, no_gameplay_text);
    }
}

} // namespace ravo
