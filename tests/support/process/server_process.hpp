#pragma once

// A real ravo-server in the background for whole-program load tests. Its
// standard output goes to a file, so that hundreds of connection events
// never fill a pipe that the test does not read while it waits.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process/process.hpp"

namespace ravo::test {

class ServerProcess {
public:
    // Starts the ravo-server `program` with `args` and --port 0 and waits
    // (at most 10 s) for its "listening" line; raises std::runtime_error
    // when none comes.
    ServerProcess(const std::string& program, const std::filesystem::path& output_file,
                  std::vector<std::string> args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& port() const { return port_; }
    // The key pin of its TLS identity (empty without TLS).
    const std::string& pin() const { return pin_; }
    // Stops the server with SIGTERM and returns its event lines.
    std::vector<std::string> stop();
    // The exit status of the stopped server (-1 before stop() or when it
    // did not end within 10 s).
    int exit_status() const { return exit_status_; }

private:
    std::filesystem::path output_file_;
    std::unique_ptr<BackgroundProcess> process_;
    std::string port_;
    std::string pin_;
    int exit_status_ = -1;
};

} // namespace ravo::test
