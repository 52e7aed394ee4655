#pragma once

// Running the real programs from whole-process tests.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ravo::test {

// What a finished program left behind.
struct ProcessResult {
    int exit_status = -1;    // the status given to exit(), or -1 when killed by a signal
    int term_signal = 0;     // the signal that ended the program, or 0
    bool timed_out = false;  // the wait limit passed and the program was killed
    std::string out;         // everything written to standard output
    std::string err;         // everything written to standard error
    // The processor time the program used (user and system, its own
    // threads, not its children's) and the time from its start to its end
    // as this process saw it.
    std::chrono::microseconds cpu_time{0};
    std::chrono::microseconds wall_time{0};
};

// Runs `program` with `args` (argv[1...]) and waits at most `limit` for it
// to end; it is killed with SIGKILL when the limit passes. With `stdin_text`
// the text is written to its standard input, which is then closed; without
// it standard input is already at its end. Raises std::runtime_error when
// the program cannot be started.
ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::optional<std::string>& stdin_text = std::nullopt,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// A program running in the background with pipes on its standard input,
// output and error. The destructor kills a program that is still running
// and reaps it.
class BackgroundProcess {
public:
    // With `stdout_closed` the program starts with its standard output
    // closed (descriptor 1 not open) instead of on a pipe.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      bool stdout_closed = false);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes to the program's standard input (blocking until written);
    // returns false when the program no longer reads it.
    bool write_stdin(const std::string& text);
    // Closes the program's standard input (end of input for it) once the
    // text already given has been written.
    void close_stdin();
    // Queues text for standard input without waiting; it is written while
    // output is read (read_line, wait). With `close_after` standard input is
    // closed once everything queued has been written.
    void queue_stdin(const std::string& text, bool close_after);

    // The next line of standard output without its '\n', or nothing when no
    // whole line arrived within `limit` (or the output ended). A last line
    // without '\n' is returned once the output has ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Reads lines until one contains `needle`; returns it, or nothing when
    // the limit passed or the output ended. Skipped lines are kept in
    // lines_seen().
    std::optional<std::string> wait_for_line(const std::string& needle,
                                             std::chrono::milliseconds limit);
    const std::vector<std::string>& lines_seen() const { return lines_seen_; }

    void send_signal(int signal_number);

    // Waits at most `limit` for the program to end, reading the rest of its
    // output meanwhile. On timeout the program is killed and `timed_out` is
    // set. `out` holds the standard output not yet returned by read_line.
    ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Standard error received so far.
    const std::string& err() const { return err_; }

private:
    // Reads what is available on stdout/stderr, waiting at most until
    // `deadline`; returns false when nothing more can arrive.
    bool pump(std::chrono::steady_clock::time_point deadline);
    bool reap(bool block);

    void close_fd(int& fd);

    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point ended_;
    std::chrono::microseconds cpu_time_{0};
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool reaped_ = false;
    bool stdin_failed_ = false;
    bool close_stdin_when_written_ = false;
    std::string pending_stdin_;
    int wait_status_ = 0;
    std::string out_;
    std::string err_;
    std::vector<std::string> lines_seen_;
};

} // namespace ravo::test
