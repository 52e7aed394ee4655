/*
 * Runs the live view: one thread waits on the terminal and the input together, feeds lines to the
 * map, acts on keys and draws at a limited rate. Anything that changes the picture just sets
 * dirty_, and run draws once the next frame is due, so a burst of lines costs one picture. Screen
 * owns the terminal for as long as run lasts. While paused, a frozen copy of the map is shown and
 * the real one goes on taking lines.
 */
#include "view/terminal/terminal_view.hpp"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "view/input/line_buffer.hpp"
#include "view/terminal/terminal_map.hpp"
#include "view/terminal/view_controls.hpp"
#include "view/terminal/view_keys.hpp"
#include "view/map/viewport.hpp"
#include "view/map/world_map.hpp"

namespace ravo::view {

namespace {

// A signal handler may do very little; setting a flag of this type is allowed, and the loop does
// the rest.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int) { stop_signal = 1; }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll returns at once
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
    }
}

using Clock = std::chrono::steady_clock;

// The ncurses screen on /dev/tty, whatever standard input and output are;
// closed (and the terminal restored) on every way out.
class Screen {
public:
    Screen() {
        // The terminal's character set comes from the locale; only it: the
        // numbers drawn keep their decimal point whatever the language.
        std::setlocale(LC_CTYPE, "");
        tty_ = std::fopen("/dev/tty", "r+");
        if (tty_ == nullptr) {
            throw std::runtime_error("no terminal to draw on (use --svg FILE for a picture)");
        }
        screen_ = newterm(nullptr, tty_, tty_);
        if (screen_ == nullptr) {
            // The destructor does not run when a constructor throws, so the file has to be closed
            // here.
            std::fclose(tty_);
            throw std::runtime_error("cannot use this terminal (is TERM set?)");
        }
        set_term(screen_);
        cbreak();
        // No XON/XOFF: a Ctrl-S would otherwise stop the picture's output,
        // and with it the reading of the stream, until a Ctrl-Q.
        termios modes{};
        if (::tcgetattr(fileno(tty_), &modes) == 0) {
            modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
            ::tcsetattr(fileno(tty_), TCSANOW, &modes);
            // Stores the changed modes as curses' own program mode, so that a later return to that
            // mode keeps flow control off.
            def_prog_mode();
        }
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        // With this getch returns ERR at once when no key is waiting, which is what ends the loop
        // in read_keys.
        nodelay(stdscr, TRUE);
        curs_set(0);
        // Milliseconds to wait after an Esc byte for the rest of a key sequence; the usual default
        // of a second would make the Esc key feel stuck.
        set_escdelay(25);
        // Depends on both the locale and the curses screen set up above.
        init_map_screen();
    }
    ~Screen() {
        // Goes in the reverse order of opening: endwin still writes to the terminal, so the file
        // is closed last.
        endwin();
        delscreen(screen_);
        std::fclose(tty_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int fd() const { return fileno(tty_); }

private:
    FILE* tty_ = nullptr;
    SCREEN* screen_ = nullptr;
};

// The bytes of one wake-up at most: a file read at full speed still leaves
// room for keys and pictures.
constexpr std::size_t read_budget = 1 << 20;

class Loop {
public:
    // max_fps must be at least 1, since it divides here. At 30 a frame lasts 33333 microseconds.
    Loop(int input_fd, int max_fps)
        : input_fd_(input_fd), frame_(std::chrono::microseconds(1000000 / max_fps)) {}

    int run() {
        Screen screen;
        // COLS and LINES have their values only once Screen exists, and the view needs its size
        // before the first draw.
        view_.resize(map_cols(COLS), LINES);
        dirty_ = true;
        while (!quit_ && stop_signal == 0) {
            wait(screen.fd());
            if (input_fd_ >= 0) {
                read_input();
            }
            read_keys();
            const auto now = Clock::now();
            // A change that comes too early stays marked in dirty_, and wait sleeps no longer than
            // until its frame is due.
            if (dirty_ && now >= next_frame_) {
                draw();
                next_frame_ = now + frame_;
            }
        }
        return 0;
    }

private:
    void wait(int tty_fd) {
        // The returned events are not looked at: both descriptors are read without blocking, so
        // trying one that has nothing costs little. Once the input has ended, only the terminal is
        // polled.
        pollfd fds[2] = {{tty_fd, POLLIN, 0}, {input_fd_, POLLIN, 0}};
        const nfds_t count = input_fd_ >= 0 ? 2 : 1;
        int timeout_ms = 250;  // nothing to draw: still wake now and then
        if (dirty_) {
            // Rounding up keeps a remaining 0.4 ms from becoming a timeout of 0 and the loop from
            // spinning until the frame is due. The clamp turns a time already past into 0, since
            // poll takes a negative timeout as no limit. The upper bound also means that a signal
            // arriving just before poll is noticed within 250 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_frame_ - Clock::now());
            timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 250));
        }
        if (::poll(fds, count, timeout_ms) < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
    }

    void read_input() {
        char buffer[65536];
        std::size_t taken = 0;
        // Sixteen full buffers of 65536 bytes reach the budget; what is left waits for the next
        // round, after keys and drawing.
        while (taken < read_budget) {
            const ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                lines_.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                            [this](std::string_view line, bool overlong) { take(line, overlong); });
                continue;
            }
            if (n == 0) {
                // Gives LineBuffer the chance to hand over a last line without a line break,
                // before the input is marked as ended.
                lines_.finish([this](std::string_view line, bool overlong) { take(line, overlong); });
                end_of_input();
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            // Nothing more for now. This return relies on the descriptor being non-blocking, as
            // run_terminal_view sets it; otherwise the read would hold up the keys.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
        }
    }

    void take(std::string_view line, bool overlong) {
        // Goes to map_ even while paused, so no line is missed; the count tells the user how much
        // is waiting.
        map_.take_line(line, overlong);
        if (controls_.paused()) {
            ++panel_.lines_while_paused;
        }
        dirty_ = true;
    }

    void end_of_input() {
        ::close(input_fd_);
        // From here on run skips reading and wait leaves the input out, but the view stays open
        // until the user quits or a signal comes.
        input_fd_ = -1;
        panel_.end_of_input = true;
        dirty_ = true;
    }

    void read_keys() {
        // Takes every waiting key before the next draw, so a held key does not lag behind the
        // picture.
        for (int key = getch(); key != ERR; key = getch()) {
            dirty_ = true;
            const std::optional<KeyAction> action = key_action(key);
            if (!action) {
                continue;
            }
            switch (*action) {
            case KeyAction::quit:
                quit_ = true;
                return;
            case KeyAction::zoom_in:
                controls_.zoom(view_, true);
                break;
            case KeyAction::zoom_out:
                controls_.zoom(view_, false);
                break;
            case KeyAction::pan_left:
                controls_.pan(view_, -1, 0);
                break;
            case KeyAction::pan_right:
                controls_.pan(view_, 1, 0);
                break;
            case KeyAction::pan_up:
                controls_.pan(view_, 0, 1);
                break;
            case KeyAction::pan_down:
                controls_.pan(view_, 0, -1);
                break;
            case KeyAction::fit:
                controls_.fit();
                break;
            case KeyAction::follow_you:
                controls_.follow_local();
                break;
            case KeyAction::follow_next:
                controls_.follow_next(live(), 1);
                break;
            case KeyAction::follow_previous:
                controls_.follow_next(live(), -1);
                break;
            case KeyAction::stop_following:
                controls_.stop_following();
                break;
            case KeyAction::pause:
                toggle_pause();
                break;
            case KeyAction::resize:
                // ncurses has updated COLS and LINES by the time it reports a resize. clearok
                // makes the next refresh repaint everything, since the old contents no longer
                // match the screen.
                view_.resize(map_cols(COLS), LINES);
                clearok(stdscr, TRUE);
                break;
            case KeyAction::redraw:
                clearok(stdscr, TRUE);
                break;
            }
        }
    }

    // What the keys act on: the frozen picture while paused.
    const WorldMap& live() const { return frozen_ ? *frozen_ : map_; }

    // Pausing copies the whole map, so memory holds it twice until the view resumes. Dropping the
    // copy jumps straight to the current state.
    void toggle_pause() {
        controls_.toggle_pause();
        if (controls_.paused()) {
            frozen_ = map_;
            panel_.lines_while_paused = 0;
        } else {
            frozen_.reset();
        }
    }

    void draw() {
        dirty_ = false;
        const WorldMap& shown = live();
        // Must come before drawing, as it may move the view to what is followed. It gets the map
        // being shown, so a paused view stays on the frozen positions.
        controls_.update(view_, shown);
        draw_map(shown, view_, controls_, panel_);
    }

    int input_fd_;
    Clock::duration frame_;
    // Starts at the clock's epoch, long past, so the first picture is due at once.
    Clock::time_point next_frame_{};
    bool dirty_ = false;
    bool quit_ = false;
    LineBuffer lines_;
    WorldMap map_;
    std::optional<WorldMap> frozen_;
    Viewport view_;
    ViewControls controls_;
    PanelState panel_;
};

} // namespace

// The handlers go in before the screen opens, so a signal during start-up also ends the loop in
// order. The descriptor is closed at the end of the input, so the caller must not use it
// afterwards.
int run_terminal_view(int input_fd, int max_fps) {
    install_stop_handlers();
    const int flags = ::fcntl(input_fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(input_fd, F_SETFL, flags | O_NONBLOCK);
    }
    Loop loop(input_fd, max_fps);
    return loop.run();
}

} // namespace ravo::view
