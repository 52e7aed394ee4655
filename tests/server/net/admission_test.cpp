// Admission of connections that have not joined, on its own: the places,
// the address rules, and a newcomer displacing the oldest connection that
// has not sent a whole record.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "server/net/admission.hpp"

namespace ravo::server {
namespace {

using Verdict = Admission::Verdict;

ConnectionLimits small_limits() {
    ConnectionLimits limits;
    limits.unjoined = 6;
    limits.unjoined_per_address = 3;
    limits.unjoined_reserved = 2;
    limits.turned_away = 2;
    return limits;
}

// Tickets that stay where they are (the admission keeps pointers to them).
struct Connections {
    std::deque<Admission::Ticket> tickets;

    Admission::Ticket& from(const std::string& host) {
        Admission::Ticket& ticket = tickets.emplace_back();
        ticket.connection = tickets.size();
        ticket.host = host;
        return ticket;
    }
};

std::string address(int i) {
    return "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
}

// 300 addresses reconnect as soon as they are closed, and a client comes in
// among them: it always gets in, and once it has sent its Hello no amount
// of churn displaces it.
TEST(Admission, AnAddressCrowdThatChurnsCannotKeepAClientOut) {
    ConnectionLimits limits;  // the server's own
    Admission admission(limits);
    Connections connections;
    for (int i = 0; i < 300; ++i) {
        const Admission::Outcome outcome = admission.admit(connections.from(address(i)));
        ASSERT_EQ(outcome.verdict, Verdict::admitted);  // beyond 256, in the place of the oldest
        if (outcome.displaced != nullptr) {
            admission.closed(*outcome.displaced);
        }
    }
    EXPECT_EQ(admission.unjoined(), limits.unjoined);
    Admission::Ticket& client = connections.from("127.0.0.1");
    const Admission::Outcome in = admission.admit(client);
    EXPECT_EQ(in.verdict, Verdict::admitted);
    ASSERT_NE(in.displaced, nullptr);
    admission.closed(*in.displaced);
    admission.first_record(client);  // its Hello
    for (int round = 0; round < 5000; ++round) {
        const Admission::Outcome outcome = admission.admit(connections.from(address(round % 300)));
        ASSERT_EQ(outcome.verdict, Verdict::admitted);
        ASSERT_NE(outcome.displaced, nullptr);
        ASSERT_NE(outcome.displaced, &client);
        admission.closed(*outcome.displaced);
    }
    EXPECT_TRUE(client.unjoined);
    admission.joined(client);
    EXPECT_FALSE(client.unjoined);
    EXPECT_EQ(admission.unjoined(), limits.unjoined - 1);
}

// Who is displaced: always the oldest of those without a whole record, never
// one that has sent one; and nobody when all have.
TEST(Admission, TheOldestThatHasSentNothingGoesFirst) {
    Admission admission(small_limits());
    Connections connections;
    std::deque<Admission::Ticket*> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(&connections.from(address(i)));
        ASSERT_EQ(admission.admit(*held.back()).verdict, Verdict::admitted);
    }
    admission.first_record(*held[0]);
    admission.first_record(*held[2]);
    EXPECT_EQ(admission.awaiting_record(), 4u);
    const std::size_t expected[] = {1, 3, 4, 5};
    for (const std::size_t oldest : expected) {
        const Admission::Outcome outcome = admission.admit(connections.from(address(100 + static_cast<int>(oldest))));
        EXPECT_EQ(outcome.verdict, Verdict::admitted);
        EXPECT_EQ(outcome.displaced, held[oldest]);
        admission.first_record(connections.tickets.back());  // the newcomer's Hello
        admission.closed(*outcome.displaced);
    }
    EXPECT_EQ(admission.awaiting_record(), 0u);
    // Everyone has sent a record: a newcomer is told, then refused.
    EXPECT_EQ(admission.admit(connections.from(address(200))).verdict, Verdict::turned_away);
    EXPECT_EQ(admission.admit(connections.from(address(201))).verdict, Verdict::turned_away);
    const Admission::Outcome beyond = admission.admit(connections.from(address(202)));
    EXPECT_EQ(beyond.verdict, Verdict::refused);
    EXPECT_EQ(beyond.displaced, nullptr);
    EXPECT_EQ(admission.unjoined(), 6u);
}

// The address rules come before displacement: an address at its cap, or one
// that holds a place while only the reserve is left, displaces nobody.
TEST(Admission, AnAddressAtItsCapOrInTheReserveDisplacesNobody) {
    Admission admission(small_limits());
    Connections connections;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(admission.admit(connections.from("127.0.0.2")).verdict, Verdict::admitted);
    }
    const Admission::Outcome at_cap = admission.admit(connections.from("127.0.0.2"));
    EXPECT_EQ(at_cap.verdict, Verdict::turned_away);
    EXPECT_EQ(at_cap.displaced, nullptr);
    ASSERT_EQ(admission.admit(connections.from("127.0.0.3")).verdict, Verdict::admitted);
    // 4 of 6: the last 2 places are for addresses that hold none.
    const Admission::Outcome reserve = admission.admit(connections.from("127.0.0.3"));
    EXPECT_EQ(reserve.verdict, Verdict::turned_away);
    ASSERT_EQ(admission.admit(connections.from("127.0.0.4")).verdict, Verdict::admitted);
    ASSERT_EQ(admission.admit(connections.from("127.0.0.5")).verdict, Verdict::admitted);
    // Full: a holder of a place is refused (the told are full too) ...
    const Admission::Outcome holder = admission.admit(connections.from("127.0.0.4"));
    EXPECT_EQ(holder.verdict, Verdict::refused);
    EXPECT_EQ(holder.displaced, nullptr);
    // ... an address that holds none takes the oldest place.
    const Admission::Outcome fresh = admission.admit(connections.from("127.0.0.6"));
    EXPECT_EQ(fresh.verdict, Verdict::admitted);
    ASSERT_NE(fresh.displaced, nullptr);
    EXPECT_EQ(fresh.displaced->host, "127.0.0.2");
    EXPECT_EQ(admission.from_host("127.0.0.2"), 2u);
}

// A displaced connection is told while there is room among the told, and
// closed without a word beyond it; the room comes back as they close.
TEST(Admission, DisplacedConnectionsAreToldWhileThereIsRoom) {
    Admission admission(small_limits());
    Connections connections;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(admission.admit(connections.from(address(i))).verdict, Verdict::admitted);
    }
    std::deque<Admission::Ticket*> displaced;
    for (int i = 0; i < 3; ++i) {
        const Admission::Outcome outcome = admission.admit(connections.from(address(10 + i)));
        ASSERT_NE(outcome.displaced, nullptr);
        displaced.push_back(outcome.displaced);
    }
    EXPECT_TRUE(admission.tell(*displaced[0]));
    EXPECT_TRUE(admission.tell(*displaced[1]));
    EXPECT_FALSE(admission.tell(*displaced[2]));
    EXPECT_EQ(admission.turned_away(), 2u);
    admission.closed(*displaced[0]);
    EXPECT_EQ(admission.turned_away(), 1u);
    EXPECT_TRUE(admission.tell(*displaced[2]));
    for (Admission::Ticket* ticket : displaced) {
        admission.closed(*ticket);
    }
    EXPECT_EQ(admission.turned_away(), 0u);
    EXPECT_EQ(admission.unjoined(), 6u);
}

// The server judges a newcomer from its address before it builds anything
// for it: the judgement must be the verdict admission then gives, and must
// change nothing, through every mix of arrivals, Hellos, joins and closes.
TEST(Admission, TheJudgementBeforeAcceptingIsTheVerdictAndTakesNothing) {
    Admission admission(small_limits());
    Connections connections;
    std::vector<Admission::Ticket*> open;
    std::mt19937 random(25);  // fixed: the same walk on every run
    int verdicts[3] = {};
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t roll = random() % 10;
        if (roll < 5 || open.empty()) {
            const std::string host = address(static_cast<int>(random() % 5));
            const std::size_t unjoined = admission.unjoined();
            const std::size_t told = admission.turned_away();
            const Verdict judged = admission.judge(host);
            ASSERT_EQ(admission.unjoined(), unjoined);
            ASSERT_EQ(admission.turned_away(), told);
            Admission::Ticket& ticket = connections.from(host);
            const Admission::Outcome outcome = admission.admit(ticket);
            ASSERT_EQ(outcome.verdict, judged) << "step " << step;
            ++verdicts[static_cast<int>(judged)];
            if (outcome.displaced != nullptr) {
                admission.closed(*outcome.displaced);
            }
            if (outcome.verdict == Verdict::refused) {
                admission.closed(ticket);
            } else {
                open.push_back(&ticket);
            }
            continue;
        }
        const std::size_t which = random() % open.size();
        Admission::Ticket& ticket = *open[which];
        if (roll < 7) {
            admission.first_record(ticket);
        } else if (roll < 8) {
            admission.joined(ticket);
        } else {
            admission.closed(ticket);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(which));
        }
    }
    // The walk went through every verdict, many times.
    for (const int count : verdicts) {
        EXPECT_GT(count, 50);
    }
}

} // namespace
} // namespace ravo::server
