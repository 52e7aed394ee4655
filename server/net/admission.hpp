#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/ops/connection_limits.hpp"

namespace ravo::server {

// Who gets in among the connections that have not joined: at most
// `unjoined` of them, at most `unjoined_per_address` from one address, and
// the last `unjoined_reserved` places only for addresses that hold none.
// When every place is taken, a newcomer that the address rules let in
// takes the place of the oldest connection that has not sent a whole record
// yet, so that a crowd of idle connections from many addresses cannot keep
// a real client out: a client sends its Hello at once and is then no longer
// the one to go. A newcomer that does not get in is told "too many
// connections" while fewer than `turned_away` are being told, and closed at
// once beyond that; a displaced connection likewise.
//
// No sockets and no clock: the server hands in each connection's ticket as
// it comes, moves on and ends.
class Admission {
public:
    // One connection's place, kept by the connection. Its ticket must be
    // `closed` before it is destroyed.
    struct Ticket {
        std::uint64_t connection = 0;
        std::string host;
        bool unjoined = false;     // holds one of the places
        bool turned_away = false;  // counted among those being told
        // The queue, oldest first, of those without a whole record.
        bool queued = false;
        Ticket* older = nullptr;
        Ticket* newer = nullptr;
    };

    enum class Verdict { admitted, turned_away, refused };
    struct Outcome {
        Verdict verdict = Verdict::refused;
        // Admitted in the place of this connection, which is to go (told
        // when it is counted as turned away, see `tell`).
        Ticket* displaced = nullptr;
    };

    explicit Admission(const ConnectionLimits& limits) : limits_(limits) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // What `admit` would decide for a newcomer from `host` now, without
    // taking anything: a connection refused here can be closed before
    // anything is spent on it.
    Verdict judge(std::string_view host) const;
    Outcome admit(Ticket& newcomer);
    // Counts a displaced connection among those being told, when there is
    // room; false: it is closed without a word.
    bool tell(Ticket& displaced);
    // The connection's first whole record arrived: it is no longer the one
    // to go when a newcomer needs a place.
    void first_record(Ticket& ticket);
    // The connection has joined: its place is free.
    void joined(Ticket& ticket);
    // The connection is closed: it holds nothing any more.
    void closed(Ticket& ticket);

    std::size_t unjoined() const { return unjoined_; }
    std::size_t awaiting_record() const { return queued_; }
    std::size_t turned_away() const { return turned_away_; }
    std::size_t from_host(std::string_view host) const;

private:
    bool address_may(std::string_view host) const;
    // A place for a newcomer from `host`: a free one, or the oldest
    // connection's that has sent no whole record yet.
    bool place_for(std::string_view host) const;
    void release_place(Ticket& ticket);
    void unqueue(Ticket& ticket);

    ConnectionLimits limits_;
    std::size_t unjoined_ = 0;
    std::map<std::string, std::size_t, std::less<>> by_host_;  // only hosts that hold places
    std::size_t turned_away_ = 0;
    Ticket* oldest_ = nullptr;
    Ticket* newest_ = nullptr;
    std::size_t queued_ = 0;
};

} // namespace ravo::server
