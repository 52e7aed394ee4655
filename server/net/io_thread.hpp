#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/readiness_set.hpp"
#include "server/net/connection_pump.hpp"
#include "server/net/io_exchange.hpp"
#include "server/session/outgoing_record.hpp"

namespace ravo::server {

// How an I/O thread waits and moves bytes: a readiness set and a system
// call per read and write, or one io_uring that carries the reads and the
// writes of a turn together with the wait (where the kernel refuses the
// ring, the thread falls back to the readiness set).
enum class IoLoop : std::uint8_t { epoll, uring };

class UringIoLoop;

// One thread that moves the bytes of the connections handed to it: it
// reads them into records for the world thread and writes the records the
// world thread queues, with a readiness set of its own. Nothing of the
// sessions runs here. The world thread gathers commands and hands them over
// with post; the thread gathers events, which the world thread takes.
class IoThread {
public:
    explicit IoThread(IoLoop kind = IoLoop::epoll);
    // Ends the thread (as stop) and destroys the connections it holds.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // World thread: commands, handed over by the next post.
    // `frame_limit` is the largest payload the peer may announce from now on.
    void adopt(std::uint64_t id, int fd, std::unique_ptr<net::Connection> connection, std::size_t frame_limit);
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

    // Whether the thread's loop runs through io_uring; known once the
    // thread has started its loop (wait_released after a post tells).
    bool through_uring() const;

private:
    friend class UringIoLoop;


    struct Held {
        std::uint64_t id = 0;
        std::unique_ptr<net::Connection> connection;
        int fd = -1;
        std::uint32_t watched = 0;  // readiness interest registered
        PumpState state;
        bool flush_due = false;
    };

    void loop();
    void readiness_loop();
    // The thread's side of the exchange: the commands posted since the last
    // call into `running` (the lists in `emptied` go back to the world
    // thread), the events handed over (and cleared), a release done.
    void collect(std::vector<IoCommand>& running, std::vector<std::vector<OutgoingRecord>>& emptied);
    void publish(IoEvents& events);
    void acknowledge_release();
    // Runs the commands taken; false once told to stop.
    bool run_commands(std::vector<IoCommand>& commands);
    // Writes the connections given output since the last call.
    void flush_due();
    void read(std::uint64_t id, Held& held);
    void flush(std::uint64_t id, Held& held);
    void watch(Held& held);
    // The world thread's side.
    std::vector<IoCommand> gathered_;
    std::size_t releases_gathered_ = 0;
    std::uint64_t releases_posted_ = 0;
    std::vector<std::vector<OutgoingRecord>> spare_;  // emptied record lists, kept for reuse
    bool stopped_ = false;

    // Shared, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable released_changed_;
    std::vector<IoCommand> posted_;
    std::vector<std::vector<OutgoingRecord>> returned_;
    IoEvents published_;
    std::uint64_t released_ = 0;
    bool through_uring_ = false;

    // The thread's own.
    IoLoop kind_;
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
