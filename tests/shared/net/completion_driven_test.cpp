// A TcpConnection driven by completions: what a ring's receive completions
// bring is cut and checked as reads are, sends are handed out once and
// reported back. The socket is never touched in this mode, so a socket pair
// stands behind the connection.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shared/net/tcp_connection.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::net {
namespace {

using test::raw_frame;

// The far end is closed at once because the tests hand bytes in through arrived and take them out
// through submission. The 7 is the key that the owner gets back in release; without an owner
// nobody is told of the end.
std::unique_ptr<TcpConnection> driven_connection(TcpConnection::CompletionOwner* owner = nullptr) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("socketpair");
    }
    ::close(pair[1]);
    auto connection = std::make_unique<TcpConnection>(Socket(pair[0]), nullptr);
    connection->drive_by_completions(owner, 7);
    return connection;
}

// The views do not own their bytes, so they are copied into strings before the connection is used
// again.
std::vector<std::string> received(TcpConnection& connection) {
    const std::vector<std::string_view>& views = connection.receive_views();
    return std::vector<std::string>(views.begin(), views.end());
}

std::string bytes_of(ByteRange range) {
    return std::string(range.data, range.size);
}

// Picks the call that should raise: receive_views for input, flush for output. ProtocolError is
// caught first so that it keeps its prefix whatever its base class. A std::logic_error is not
// caught here and would fail the test.
std::string error_of(TcpConnection& connection, bool receiving) {
    try {
        if (receiving) {
            (void)connection.receive_views();
        } else {
            connection.flush();
        }
    } catch (const ProtocolError& error) {
        return std::string("ProtocolError: ") + error.what();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "none";
}

TEST(CompletionDriven, ArrivalsAreCutAsReadsWouldBe) {
    const std::string two = raw_frame("first") + raw_frame("second");
    const std::string third = raw_frame("third");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;  // one receive completion each
        std::vector<std::string> messages;
    };
    // Frames carry a 4-byte length before the payload, so "first" takes 9 bytes. In the last case
    // the cut at 7 falls inside its payload, and the second chunk ends two bytes into the prefix
    // of "third".
    const Case cases[] = {
        {"two frames in one completion", {two}, {"first", "second"}},
        {"a frame a byte at a time",
         [&] {
             std::vector<std::string> bytes;
             for (const char c : third) bytes.emplace_back(1, c);
             return bytes;
         }(),
         {"third"}},
        {"a frame split across completions, another after it",
         {two.substr(0, 7), two.substr(7) + third.substr(0, 2), third.substr(2)},
         {"first", "second", "third"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = driven_connection();
        EXPECT_FALSE(connection->input_buffered());
        std::vector<std::string> all;
        for (const std::string& chunk : c.chunks) {
            connection->arrived(chunk);
            EXPECT_TRUE(connection->input_buffered());
            for (std::string& message : received(*connection)) all.push_back(std::move(message));
            // False even while part of a frame is held: the flag tells of arrivals not yet taken
            // by receive_views, not of unfinished frames.
            EXPECT_FALSE(connection->input_buffered());
        }
        EXPECT_EQ(all, c.messages);
        EXPECT_FALSE(connection->closed());
    }
}

TEST(CompletionDriven, EndsOfTheStream) {
    struct Case {
        const char* name;
        std::string before;   // bytes that arrived before the end
        int error;            // 0: the peer closed
        std::vector<std::string> messages;
        const char* raised;
    };
    // A close within a frame is a protocol error, while a reset quietly drops the partial frame
    // and still delivers the whole ones. Added as a C string, "\x05\x00" contributes the single
    // byte 0x05, which is enough for a partial prefix. Cases that raise leave messages empty,
    // since they are not compared.
    const Case cases[] = {
        {"a close after whole frames", raw_frame("last"), 0, {"last"}, "none"},
        {"a close inside a prefix", raw_frame("last") + "\x05\x00", 0, {}, "ProtocolError: partial frame on close"},
        {"a reset drops a partial frame", raw_frame("kept") + "\x09", ECONNRESET, {"kept"}, "none"},
        {"a read error", "", EINVAL, {}, "socket error 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = driven_connection();
        connection->arrived(c.before);
        // Nothing is raised here. The end is kept until receive_views, and it counts as buffered
        // input even when no bytes came before it, as in the read error case.
        connection->arrival_ended(c.error);
        EXPECT_TRUE(connection->input_buffered());
        if (std::string_view(c.raised) == "none") {
            EXPECT_EQ(received(*connection), c.messages);
        } else {
            EXPECT_EQ(error_of(*connection, true), c.raised);
        }
        // After a read error the closed state is left open; the other cases must end closed.
        EXPECT_TRUE(connection->closed() || std::string_view(c.raised) == "socket error 22");
    }
}

TEST(CompletionDriven, MalformedLengthEndsLikeARead) {
    auto connection = driven_connection();
    // The length 4 is given because a plain literal would end at its first zero byte.
    connection->arrived(raw_frame("fine") + std::string("\x00\x00\x00\x00", 4));
    EXPECT_EQ(error_of(*connection, true), "ProtocolError: invalid frame length");
}

TEST(CompletionDriven, PartialCompletionsResumeFromTheFirstUnwrittenByte) {
    auto connection = driven_connection();
    connection->send("abcdef");
    connection->send("gh");
    // With 4-byte prefixes the frames take 10 and 6 bytes, 16 in all; the offsets below count from
    // the start of this string.
    const std::string wire = raw_frame("abcdef") + raw_frame("gh");
    EXPECT_TRUE(connection->wants_submission());
    // Taking the bytes marks them as in flight but removes nothing from the queue: the counts stay
    // at 2 frames and 16 bytes until a completion is reported.
    const ByteRange all = connection->submission();
    EXPECT_EQ(bytes_of(all), wire);
    EXPECT_TRUE(connection->send_in_flight());
    EXPECT_FALSE(connection->wants_submission());
    EXPECT_EQ(connection->queued_frames(), 2u);
    EXPECT_EQ(connection->queued_bytes(), wire.size());

    connection->sent(6);  // part of the first frame
    EXPECT_FALSE(connection->send_in_flight());
    // Bytes leave the count as soon as they are reported, here 16 - 6 = 10, but a frame is counted
    // until its last byte is sent.
    EXPECT_EQ(connection->queued_bytes(), wire.size() - 6);
    EXPECT_EQ(connection->queued_frames(), 2u);
    SendCounters counters;
    // In this mode flush writes nothing to the socket; it adds the frames finished since the last
    // flush to the counters, and none is finished yet.
    connection->flush(&counters);
    EXPECT_EQ(counters.frames, 0u);

    const ByteRange rest = connection->submission();
    EXPECT_EQ(bytes_of(rest), wire.substr(6));
    connection->sent(5);  // the first frame's end and one byte of the second
    EXPECT_EQ(connection->queued_frames(), 1u);
    connection->flush(&counters);
    EXPECT_EQ(counters.frames, 1u);
    // The prefix is not part of the payload count: 6 for "abcdef", then 6 + 2 = 8 once "gh" is
    // through.
    EXPECT_EQ(counters.payload_bytes, 6u);

    EXPECT_EQ(bytes_of(connection->submission()), wire.substr(11));
    connection->sent(wire.size() - 11);
    EXPECT_TRUE(connection->drained());
    EXPECT_FALSE(connection->wants_submission());
    connection->flush(&counters);
    EXPECT_EQ(counters.frames, 2u);
    EXPECT_EQ(counters.payload_bytes, 8u);
    // With nothing queued the range is empty and no exception is thrown.
    EXPECT_EQ(connection->submission().size, 0u);
}

TEST(CompletionDriven, FramesQueuedWhileASendIsInFlightGoWithTheNext) {
    auto connection = driven_connection();
    connection->send("one");
    const ByteRange first = connection->submission();
    const std::string first_bytes = bytes_of(first);
    // Sending more must not move or grow the buffer that was handed out, since a ring may still be
    // reading from it.
    connection->send("two");
    connection->send("three");
    // The bytes in flight stay where they were, unchanged.
    EXPECT_EQ(std::string(first.data, first.size), first_bytes);
    // One send may be in flight at a time, so asking again before sent or send_failed is a logic
    // error.
    EXPECT_THROW((void)connection->submission(), std::logic_error);
    EXPECT_EQ(connection->queued_frames(), 3u);
    connection->sent(first.size);
    EXPECT_TRUE(connection->wants_submission());
    EXPECT_EQ(bytes_of(connection->submission()), raw_frame("two") + raw_frame("three"));
}

TEST(CompletionDriven, KeyedReplacementDoesNotReachBytesInFlight) {
    auto connection = driven_connection();
    constexpr std::uint64_t key = 42;
    connection->send("old-state", key);
    const ByteRange flight = connection->submission();
    const std::string in_flight = bytes_of(flight);
    EXPECT_EQ(in_flight, raw_frame("old-state"));
    // The frame in flight is as good as written: the new one is appended,
    // and a newer one still replaces that.
    connection->send("new-state", key);
    connection->send("newest", key);
    EXPECT_EQ(std::string(flight.data, flight.size), in_flight);
    // Three sends leave two frames: the one in flight and "newest", which took the place of
    // "new-state" under the same key.
    EXPECT_EQ(connection->queued_frames(), 2u);
    connection->sent(flight.size);
    EXPECT_EQ(bytes_of(connection->submission()), raw_frame("newest"));
}

TEST(CompletionDriven, FailedSendsRaiseAtTheNextFlush) {
    struct Case {
        int error;
        const char* raised;
    };
    const Case cases[] = {
        {EPIPE, "connection closed while sending"},
        {ECONNRESET, "connection closed while sending"},
        {EINVAL, "socket error 22"},
        {0, "socket error 0"},  // a send that took nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raised);
        auto connection = driven_connection();
        connection->send("x");
        (void)connection->submission();
        if (c.error == 0) {
            // Zero bytes taken from a send that had some is a failure, not progress, and is raised
            // with error number 0.
            connection->sent(0);
        } else {
            connection->send_failed(c.error);
        }
        // The failure ends the flight at once, but the error waits for the next flush, where the
        // caller expects exceptions.
        EXPECT_FALSE(connection->send_in_flight());
        EXPECT_EQ(error_of(*connection, false), c.raised);
    }
}

TEST(CompletionDriven, AFullQueueStillRefusesAndLargeBacklogsGoInParts) {
    auto connection = driven_connection();
    const std::string payload(1000, 'p');
    // 256 frames fill the queue, and the next send is refused with an exception.
    for (int i = 0; i < 256; ++i) connection->send(payload);
    EXPECT_THROW(connection->send(payload), std::runtime_error);
    // One submission takes at most 64 frames.
    const ByteRange part = connection->submission();
    // Each frame is 4 + 1000 bytes, so the part is 64 * 1004 = 64256 bytes; sending it leaves 256
    // - 64 = 192 frames.
    EXPECT_EQ(part.size, 64 * raw_frame(payload).size());
    EXPECT_EQ(connection->queued_frames(), 256u);
    connection->sent(part.size);
    EXPECT_EQ(connection->queued_frames(), 192u);
}

// The owner hears of the connection's end and can take a send's buffer,
// whose bytes then outlive the connection.
class RecordingOwner final : public TcpConnection::CompletionOwner {
public:
    // Runs while the connection is being destroyed, the last moment at which the buffer can be
    // taken out of it. Being noexcept, it must not let an exception escape.
    void release(TcpConnection& connection, std::uint64_t key) noexcept override {
        keys.push_back(key);
        kept = connection.release_submission();
    }
    std::vector<std::uint64_t> keys;
    std::vector<char> kept;
};

TEST(CompletionDriven, TheOwnerTakesASendInFlightAtTheEnd) {
    // Declared before the connection so that it outlives it, as the connection calls back into it
    // when it ends.
    RecordingOwner owner;
    auto connection = driven_connection(&owner);
    connection->send("going");
    const ByteRange flight = connection->submission();
    // The address alone is kept, to show after the reset that the buffer itself changed hands.
    const char* where = flight.data;
    connection.reset();
    EXPECT_EQ(owner.keys, std::vector<std::uint64_t>{7});
    ASSERT_EQ(owner.kept.size(), raw_frame("going").size());
    EXPECT_EQ(owner.kept.data(), where);  // the same bytes, not a copy
    EXPECT_EQ(std::string(owner.kept.begin(), owner.kept.end()), raw_frame("going"));

    // An idle connection reports its end as well, once, and the buffer it gives up is empty.
    RecordingOwner quiet;
    auto idle = driven_connection(&quiet);
    idle.reset();
    EXPECT_EQ(quiet.keys.size(), 1u);
    EXPECT_TRUE(quiet.kept.empty());
}

}  // namespace
}  // namespace ravo::net
