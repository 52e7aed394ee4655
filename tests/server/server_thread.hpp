#pragma once

// A Server of this process on its own thread for the length of a test, on
// 127.0.0.1 with an ephemeral port; its event lines go to a temporary file.

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "server/ops/connection_limits.hpp"
#include "server/ops/event_log.hpp"
#include "server/server.hpp"
#include "server/server_options.hpp"

namespace ravo::test {

class ServerThread {
public:
    // `options` as given, except the host and port, which are set here.
    ServerThread(server::ServerOptions options, const server::ConnectionLimits& limits)
        : events_out_(std::tmpfile()), events_(events_out_) {
        options.transport.host = "127.0.0.1";
        options.port = 0;
        server_ = std::make_unique<server::Server>(options, events_, limits);
        port_ = server_->start();
        thread_ = std::thread([this] { server_->run(stop_); });
    }
    ~ServerThread() {
        stop_ = true;
        thread_.join();
        server_.reset();
        std::fclose(events_out_);
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    int port() const { return port_; }

private:
    std::FILE* events_out_;
    server::EventLog events_;
    std::unique_ptr<server::Server> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int port_ = 0;
};

} // namespace ravo::test
