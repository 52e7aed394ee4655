/*
 * Starts a program on three pipes and moves all data through pump(), which polls output, error and
 * pending input together, so that a full pipe in one direction does not block the others. The
 * reading, writing and waiting methods loop around pump() up to a deadline; read_line takes lines
 * out of out_, and wait() returns what is left there. reap() collects status and times once, and
 * reaped_ then keeps later signals away from a pid the system may have given to another process.
 */
#include "tests/support/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ravo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called before anything else can overwrite it.
void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Writing to a program that has ended must fail with EPIPE, not end the test.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void make_pipe(int fds[2]) {
    // Close-on-exec keeps the original pipe ends out of the child, which gets its copies through
    // dup2. If the child held the write end of its own standard input, it would not see the end of
    // input.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
}

int remaining_ms(Clock::time_point deadline) {
    auto now = Clock::now();
    if (now >= deadline) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The cast drops fractions, so one is added: 0.4 ms left gives 1, where 0 would make poll
    // return at once and the callers spin until the deadline.
    return static_cast<int>(ms + 1);
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args, bool stdout_closed) {
    ignore_sigpipe_once();
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (stdout_closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // The child starts with default signal dispositions and nothing blocked,
    // whatever this test process did with SIGPIPE.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // SIG_IGN set above.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // The list must end with a null pointer; its entries borrow the strings of `program` and
    // `args`, which outlive the spawn.
    argv.push_back(nullptr);

    started_ = Clock::now();
    int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends had to be closed here first: an open copy of out[1] or err[1] in this
    // process would keep the reads from reaching the end of output.
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    stderr_fd_ = err[0];
    // The destructor does not run when a constructor throws, so the pipes are closed here.
    if (rc != 0) {
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
        close_fd(stderr_fd_);
        // posix_spawn returns its error code instead of setting errno, which is where fail()
        // looks.
        errno = rc;
        fail(("posix_spawn " + program).c_str());
    }
    ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
}

BackgroundProcess::~BackgroundProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Waits for the killed program so that no zombie is left behind.
        reap(true);
    }
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

void BackgroundProcess::close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 marks the descriptor as closed for the checks in the other methods and makes a second
    // call harmless.
    fd = -1;
}

void BackgroundProcess::queue_stdin(const std::string& text, bool close_after) {
    if (stdin_fd_ < 0) return;
    pending_stdin_ += text;
    // Once requested, the close stays pending even if later calls pass false.
    close_stdin_when_written_ = close_stdin_when_written_ || close_after;
    // pump() does not look at standard input when nothing is pending, so the close has to happen
    // here; run_process without text takes this path.
    if (pending_stdin_.empty() && close_stdin_when_written_) close_fd(stdin_fd_);
}

bool BackgroundProcess::write_stdin(const std::string& text) {
    queue_stdin(text, false);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Also ends when pump() closes standard input after a failed write. Output that arrives
    // meanwhile is kept in out_ and err_.
    while (!pending_stdin_.empty() && stdin_fd_ >= 0 && Clock::now() < deadline) {
        pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
    return pending_stdin_.empty() && !stdin_failed_;
}

void BackgroundProcess::close_stdin() {
    // Writing an empty text only waits for what is still pending.
    if (!pending_stdin_.empty()) write_stdin("");
    close_fd(stdin_fd_);
}

bool BackgroundProcess::pump(Clock::time_point deadline) {
    pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (stdout_fd_ >= 0) { out_index = count; fds[count++] = {stdout_fd_, POLLIN, 0}; }
    if (stderr_fd_ >= 0) { err_index = count; fds[count++] = {stderr_fd_, POLLIN, 0}; }
    // A pipe with free room is writable at once, so polling it with nothing to write would turn
    // the wait into a busy loop.
    if (stdin_fd_ >= 0 && !pending_stdin_.empty()) {
        in_index = count;
        fds[count++] = {stdin_fd_, POLLOUT, 0};
    }
    if (count == 0) return false;
    int ready = ::poll(fds, static_cast<nfds_t>(count), remaining_ms(deadline));
    if (ready < 0 && errno != EINTR) fail("poll");
    // Time ran out or a signal interrupted the wait; the caller's own deadline decides whether to
    // try again.
    if (ready <= 0) return stdout_fd_ >= 0 || stderr_fd_ >= 0;

    char buffer[65536];
    auto drain = [&](int index, int& fd, std::string& into) {
        // Any returned event counts, not just POLLIN: after a hang-up the reads first give what is
        // left and then 0, which closes the descriptor.
        if (index < 0 || fds[index].revents == 0) return;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close_fd(fd);
        }
    };
    drain(out_index, stdout_fd_, out_);
    drain(err_index, stderr_fd_, err_);
    if (in_index >= 0 && fds[in_index].revents != 0) {
        ssize_t n = ::write(stdin_fd_, pending_stdin_.data(), pending_stdin_.size());
        if (n > 0) {
            // The descriptor is non-blocking, so a nearly full pipe may take only part of the
            // text; the rest stays queued for a later call.
            pending_stdin_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            // With SIGPIPE ignored, a program that stopped reading shows up here as EPIPE.
            // Dropping the queued text lets the loops that wait for it to empty come to an end.
            stdin_failed_ = true;
            pending_stdin_.clear();
            close_fd(stdin_fd_);
        }
        if (stdin_fd_ >= 0 && pending_stdin_.empty() && close_stdin_when_written_) {
            close_fd(stdin_fd_);
        }
    }
    return stdout_fd_ >= 0 || stderr_fd_ >= 0;
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto end = out_.find('\n');
        if (end != std::string::npos) {
            std::string line = out_.substr(0, end);
            out_.erase(0, end + 1);
            lines_seen_.push_back(line);
            return line;
        }
        if (stdout_fd_ < 0) {
            if (out_.empty()) return std::nullopt;
            std::string line = std::move(out_);
            out_.clear();
            lines_seen_.push_back(line);
            return line;
        }
        // Checked after the search, so a line already in out_ is returned even with a limit of 0.
        if (Clock::now() >= deadline) return std::nullopt;
        pump(deadline);
    }
}

std::optional<std::string> BackgroundProcess::wait_for_line(const std::string& needle,
                                                            std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With the time used up, read_line still hands out lines that are already buffered, so
        // those are searched too.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        auto line = read_line(left);
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
}

void BackgroundProcess::send_signal(int signal_number) {
    if (!reaped_ && pid_ > 0) ::kill(pid_, signal_number);
}

bool BackgroundProcess::reap(bool block) {
    if (reaped_) return true;
    for (;;) {
        rusage usage{};
        // wait4 delivers the child's resource usage together with its status. Without blocking it
        // returns 0 while the program still runs, which ends in false below.
        pid_t r = ::wait4(pid_, &wait_status_, block ? 0 : WNOHANG, &usage);
        if (r == pid_) {
            ended_ = Clock::now();
            // Seconds and microseconds are summed apart: 0.7 s user and 0.6 s system give 0 s +
            // 1300000 us = 1.3 s.
            cpu_time_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
            reaped_ = true;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

ProcessResult BackgroundProcess::wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    auto deadline = Clock::now() + limit;
    bool pipes_open = true;
    while (Clock::now() < deadline) {
        // Short slices let reap() look in between: a program can end while a descendant holds its
        // pipes open, and pump() alone would not notice.
        pipes_open = pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
        if (reap(false)) break;
        if (!pipes_open && (stdin_fd_ < 0 || pending_stdin_.empty())) {
            // pump() returns at once when it has no descriptor to poll, so this pause keeps the
            // loop from spinning until the program ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!reaped_) {
        result.timed_out = true;
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    // The program has ended: collect what is still in the pipes (a
    // descendant that kept them open is given a short while only).
    auto drain_deadline = Clock::now() + std::chrono::milliseconds(500);
    while (pipes_open && Clock::now() < drain_deadline) pipes_open = pump(drain_deadline);
    close_fd(stdin_fd_);

    if (WIFEXITED(wait_status_)) {
        result.exit_status = WEXITSTATUS(wait_status_);
    } else if (WIFSIGNALED(wait_status_)) {
        result.term_signal = WTERMSIG(wait_status_);
    }
    result.out = out_;
    result.err = err_;
    result.cpu_time = cpu_time_;
    // ended_ is taken when the program is reaped, so the time can include part of a 20 ms slice.
    result.wall_time = std::chrono::duration_cast<std::chrono::microseconds>(ended_ - started_);
    return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& stdin_text,
                          std::chrono::milliseconds limit) {
    BackgroundProcess process(program, args);
    process.queue_stdin(stdin_text.value_or(std::string()), true);
    return process.wait(limit);
}

} // namespace ravo::test
