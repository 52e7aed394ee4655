#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/readiness_set.hpp"
#include "server/net/io_exchange.hpp"
#include "server/session/outgoing_record.hpp"

namespace ravo::server {

// One thread that moves the bytes of the connections handed to it: it
// reads them into records for the world thread and writes the records the
// world thread queues, with a readiness set of its own. Nothing of the
// sessions runs here. The world thread gathers commands and hands them over
// with post; the thread gathers events, which the world thread takes.
class IoThread {
public:
    IoThread();
    // Ends the thread (as stop) and destroys the connections it holds.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // World thread: commands, handed over by the next post.
    void adopt(std::uint64_t id, int fd, std::unique_ptr<net::Connection> connection);
    // Takes the records (leaving `records` empty).
    void send(std::uint64_t id, std::vector<OutgoingRecord>& records);
    void drop(std::uint64_t id);
    // After the tick's sends: the tick's records may be reused once
    // wait_released returns.
    void release();
    void post();
    // Blocks until every release posted has been done.
    void wait_released();
    // Writes what the queues take, ends the thread and destroys its
    // connections; the thread takes no more commands.
    void stop();

    // World thread: the events since the last call, swapped into `into`
    // (whose old contents are dropped).
    void take(IoEvents& into);

private:
    struct Held {
        std::uint64_t id = 0;
        std::unique_ptr<net::Connection> connection;
        int fd = -1;
        std::uint32_t watched = 0;  // readiness interest registered
        bool reading = true;        // false once closed or failed reading
        bool failed = false;        // a write failed: nothing more is done
        bool flush_due = false;
    };

    void loop();
    // Runs the commands taken; false once told to stop.
    bool run_commands(std::vector<IoCommand>& commands);
    void read(std::uint64_t id, Held& held);
    void flush(std::uint64_t id, Held& held);
    void watch(Held& held);
    void publish();

    // The world thread's side.
    std::vector<IoCommand> gathered_;
    std::size_t releases_gathered_ = 0;
    std::uint64_t releases_posted_ = 0;
    std::vector<std::vector<OutgoingRecord>> spare_;  // emptied record lists, kept for reuse
    bool stopped_ = false;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable released_changed_;
    std::vector<IoCommand> posted_;
    std::vector<std::vector<OutgoingRecord>> returned_;
    IoEvents published_;
    std::uint64_t released_ = 0;

    // The thread's own.
    int wake_fd_ = -1;
    net::ReadinessSet set_;
    std::unordered_map<std::uint64_t, Held> held_;
    std::vector<IoCommand> running_;
    std::vector<std::uint64_t> flushing_;
    std::vector<std::uint64_t> ready_;
    std::vector<std::vector<OutgoingRecord>> emptied_;
    IoEvents events_;
    std::thread thread_;
};

} // namespace ravo::server
