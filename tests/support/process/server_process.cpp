/*
 * Starts a server through sh with its standard output sent to a file, then polls that file until
 * the server has announced its port and, if it has one, its key pin. The constructor does all the
 * waiting, so a constructed object already has its port. stop() ends the process and reads the
 * same file again for the events; the destructor ends the process when stop() was not called.
 */
#include "tests/support/process/server_process.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ravo::test {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

} // namespace

ServerProcess::ServerProcess(const std::string& program,
                             const std::filesystem::path& output_file,
                             std::vector<std::string> args)
    : output_file_(output_file) {
    // sh takes the program as $0 and the file as $1; after the shift, $@ holds only the server's
    // arguments. exec keeps the process id, so a signal for the shell's process reaches the server
    // itself.
    std::vector<std::string> shell = {"-c", "out=$1; shift; exec \"$0\" \"$@\" > \"$out\"",
                                      program,
                                      output_file.string()};
    shell.insert(shell.end(), args.begin(), args.end());
    shell.insert(shell.end(), {"--port", "0"});
    process_ = std::make_unique<BackgroundProcess>("/bin/sh", shell);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // "listening" is the first line, or follows "identity_replaced".
        const auto lines = lines_of(output_file_);
        for (std::size_t i = 0; i < lines.size() && i < 2; ++i) {
            const std::string& line = lines[i];
            const std::string key = "\"port\":";
            const std::size_t at = line.find(key);
            if (line.rfind("{\"event\":\"listening\"", 0) != 0 || at == std::string::npos) {
                continue;
            }
            const std::size_t digits = at + key.size();
            port_ = line.substr(digits, line.find_first_not_of("0123456789", digits) - digits);
            const std::string pin_key = "\"pin\":\"";
            const std::size_t pin_at = line.find(pin_key);
            if (pin_at != std::string::npos) {
                const std::size_t from = pin_at + pin_key.size();
                pin_ = line.substr(from, line.find('"', from) - from);
            }
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("ravo-server did not start: " + process_->err());
}

ServerProcess::~ServerProcess() {
    if (process_) {
        process_->send_signal(SIGTERM);
        (void)process_->wait(10s);
    }
}

std::vector<std::string> ServerProcess::stop() {
    // Call at most once: process_ is empty afterwards, which tells the destructor that nothing is
    // left to stop. The file is read after the wait, so it includes lines written during shutdown.
    process_->send_signal(SIGTERM);
    exit_status_ = process_->wait(10s).exit_status;
    process_.reset();
    return lines_of(output_file_);
}

} // namespace ravo::test
