#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/client_session.hpp"
#include "client/session/event_sink.hpp"
#include "client/session/session_observer.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The requests of one session: the login, vehicle reports, the scripted
// commands and interactive lines, strictly paced (one login or command
// outstanding at a time). Owned by the session driver; main thread only.
class CommandInput {
public:
    // `login` empty: no login. `commands` (the scripted list) must outlive
    // this object. `interactive`: take lines of the interactive reader.
    // The "sent" events go to `events`; `observer` (may be null) learns of
    // every request that command_step sends.
    CommandInput(std::string login, const std::vector<std::string>& commands, bool interactive,
                 ClientSession& session, EventSink& events, SessionObserver* observer = nullptr);

    // Sends at most one request: the login, a vehicle report, the next
    // scripted command (a "pause N" entry only pauses the list for N ms), or
    // the next interactive line ("quit", or the end of input, asks the
    // session to end). The driver calls it only while no result is awaited.
    void command_step(std::uint64_t now);

    // Queues a Login or Command, marks a result as awaited and writes the
    // "sent" event (the login's text is never written). Returns the id.
    std::uint64_t send_and_report(MessageType type, std::string_view text);

    // A non-ping Result arrived.
    void result_arrived() noexcept { awaiting_result_ = false; }

    bool has_login() const noexcept { return has_login_; }
    bool login_sent() const noexcept { return login_sent_; }
    bool awaiting_result() const noexcept { return awaiting_result_; }
    bool quit_requested() const noexcept { return quit_requested_; }
    // Every scripted command has been taken.
    bool script_done() const noexcept { return next_command_ >= commands_.size(); }
    std::size_t next_command() const noexcept { return next_command_; }
    std::uint64_t resume_at_ms() const noexcept { return resume_at_ms_; }

private:
    void send(MessageType type, std::string_view text, std::uint64_t now);

    std::string login_;
    const std::vector<std::string>& commands_;
    bool interactive_;
    ClientSession& session_;
    EventSink& events_;
    SessionObserver* observer_;
    bool has_login_;
    bool login_sent_ = false;
    bool awaiting_result_ = false;
    bool quit_requested_ = false;
    std::size_t next_command_ = 0;
    std::uint64_t resume_at_ms_ = 0;
    std::string line_;  // reused for interactive lines
};

} // namespace ravo
