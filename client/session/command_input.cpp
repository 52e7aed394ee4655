/*
 * Chooses what the client sends next, at most one request per call of command_step. The login goes
 * first, then a vehicle report if there is one, then the next scripted command, and an interactive
 * line is taken only when none of these used the turn. Each request is queued in the session,
 * written as an event and then shown to the observer, if one is set.
 */
#include "client/session/command_input.hpp"

#include "client/session/events.hpp"
#include "client/session/input/interactive_lines.hpp"
#include "shared/text/parse_number.hpp"

#include <utility>

namespace ravo {

namespace {

// A scripted "pause N" holds the list for N ms (at most ten minutes).
constexpr std::string_view pause_prefix = "pause ";
constexpr std::uint32_t max_pause_ms = 600000;

constexpr std::string_view no_gameplay_text = "no gameplay on this connection (use --login)";

} // namespace

// has_login_ reads the member, as the parameter has been moved from; login_ must therefore stay
// declared before has_login_.
CommandInput::CommandInput(std::string login, const std::vector<std::string>& commands,
                           bool interactive, ClientSession& session, EventSink& events,
                           SessionObserver* observer)
    : login_(std::move(login)),
      commands_(commands),
      interactive_(interactive),
      session_(session),
      events_(events),
      observer_(observer),
      has_login_(!login_.empty()) {}

std::uint64_t CommandInput::send_and_report(MessageType type, std::string_view text) {
    const std::uint64_t id = session_.send_request(type, text);
    awaiting_result_ = true;
    if (type == MessageType::Login) {
        // The login event is given neither the id nor the text, so the login string stays out of
        // it.
        write_login_sent_event(events_);
    } else {
        write_sent_event(events_, id, text);
    }
    return id;
}

void CommandInput::send(MessageType type, std::string_view text, std::uint64_t now) {
    const std::uint64_t request = send_and_report(type, text);
    if (observer_ != nullptr) {
        observer_->request_sent(type, text, request, now);
    }
}

void CommandInput::command_step(std::uint64_t now) {
    if (has_login_ && !login_sent_) {
        login_sent_ = true;
        send(MessageType::Login, login_, now);
        return;
    }

    if (VehicleStore* vehicles = session_.vehicles_store()) {
        const std::string report = vehicles->report(now);
        if (!report.empty()) {
            send(MessageType::Command, report, now);
            return;
        }
    }

    // A pause holds back only this list: "pause 250" at 1000 sets 1250, and until then calls fall
    // through to the interactive input, with vehicle reports still going out above.
    if (next_command_ < commands_.size() && now >= resume_at_ms_) {
        const std::string_view command = commands_[next_command_];
        ++next_command_;
        if (command.starts_with(pause_prefix)) {
            resume_at_ms_ = now + parse_number(command.substr(pause_prefix.size()), 0, max_pause_ms);
        } else {
            send(MessageType::Command, command, now);
        }
        return;
    }

    if (!interactive_) {
        return;
    }
    const bool ended = take_interactive_line(line_);
    if (line_ == "quit") {
        quit_requested_ = true;
    } else if (line_.empty()) {
        // Input that ends with a last unfinished line has that line handled first; quitting waits
        // for a call that finds the line empty.
        if (ended) {
            quit_requested_ = true;
        }
    } else if (has_login_) {
        send(MessageType::Command, line_, now);
    } else {
        write_result_event(events_, 0, false, no_gameplay_text);
    }
}

} // namespace ravo
