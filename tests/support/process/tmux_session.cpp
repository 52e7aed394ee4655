/*
 * Drives tmux by running one short tmux command per action, each with a 10 s limit. Each object
 * picks a socket name of its own and tmux_args puts it into every command, so all calls of one
 * object reach the same tmux server and its session named view. wait_for polls through capture,
 * and the free functions at the end read characters out of a captured screen.
 */
#include "tests/support/process/tmux_session.hpp"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"

namespace ravo::test {

std::string tmux_program() {
    for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

TmuxSession::TmuxSession(const std::string& shell_command, int cols, int rows) {
    // The process id keeps test programs that run side by side apart, the counter the sessions
    // within one program: process 4321 gets ravo_test_4321_0, then ravo_test_4321_1.
    static std::atomic<int> sessions{0};
    socket_ = "ravo_test_" + std::to_string(::getpid()) + "_" + std::to_string(sessions++);
    const ProcessResult started = run_process(
        tmux_program(),
        tmux_args({"new-session", "-d", "-s", "view", "-x", std::to_string(cols), "-y",
                   std::to_string(rows), shell_command}),
        std::nullopt, std::chrono::seconds(10));
    if (started.exit_status != 0) {
        throw std::runtime_error("tmux new-session failed: " + started.err);
    }
}

TmuxSession::~TmuxSession() {
    run_process(tmux_program(), tmux_args({"kill-server"}), std::nullopt, std::chrono::seconds(10));
}

// tmux wants these options before its subcommand, hence the insert at the front: kill-server
// becomes -L, the socket name, -f, /dev/null, kill-server.
std::vector<std::string> TmuxSession::tmux_args(std::vector<std::string> args) const {
    // A private server without the user's configuration.
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    return args;
}

std::vector<std::string> TmuxSession::capture(bool attributes) const {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "view"};
    if (attributes) {
        args.push_back("-e");
    }
    const ProcessResult r = run_process(tmux_program(), tmux_args(args), std::nullopt, std::chrono::seconds(10));
    if (r.exit_status != 0) {
        return {};
    }
    return split_lines(r.out);
}

std::optional<std::vector<std::string>> TmuxSession::wait_for(
    const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<std::string> screen = capture();
        // done also gets the empty screen that capture returns on failure, so it must not index
        // rows unchecked. It is asked before the deadline is looked at, so even a limit of zero
        // gets one capture.
        if (done(screen)) {
            return screen;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "view"};
    args.insert(args.end(), keys.begin(), keys.end());
    run_process(tmux_program(), tmux_args(args), std::nullopt, std::chrono::seconds(10));
}

void TmuxSession::resize(int cols, int rows) const {
    run_process(tmux_program(),
                tmux_args({"resize-window", "-t", "view", "-x", std::to_string(cols), "-y",
                           std::to_string(rows)}),
                std::nullopt, std::chrono::seconds(10));
}

bool TmuxSession::alive() const {
    return run_process(tmux_program(), tmux_args({"has-session", "-t", "view"}), std::nullopt,
                       std::chrono::seconds(10))
               .exit_status == 0;
}

// col counts bytes of the row, so it equals the screen column only when single-byte text without
// escape sequences stands before it.
char cell(const std::vector<std::string>& screen, int row, int col) {
    if (row < 0 || col < 0 || row >= static_cast<int>(screen.size()) ||
        col >= static_cast<int>(screen[row].size())) {
        return ' ';
    }
    return screen[row][col];
}

// Because cell gives blanks outside the capture, text may run past the end of a row where it has
// spaces: on a row holding ab, b followed by a space matches at column 1. An empty text matches
// anywhere.
bool text_at(const std::vector<std::string>& screen, int row, int col, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (cell(screen, row, col + static_cast<int>(i)) != text[i]) {
            return false;
        }
    }
    return true;
}

std::string screen_text(const std::vector<std::string>& screen) {
    std::string text;
    for (const std::string& row : screen) {
        text += row;
        text += '\n';
    }
    return text;
}

} // namespace ravo::test
