#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "client/session/client_session.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/client/session/session_rig.hpp"

namespace ravo::test {
namespace {

// Leaving runs on simulated time: one turn every clock_step_ms.
constexpr std::uint64_t clock_step_ms = 50;
constexpr int max_turns = 1000;
std::uint64_t fake_now = 0;

class Leave : public ::testing::Test {
protected:
    void SetUp() override {
        fake_now = 1000000;
        rig.activate(make_welcome(marker_bit));
        sent_before = rig.sent_count();
        receives_before = rig.connection.receive_calls();
    }

    // Leaves as leave() does, one turn per clock step; returns the error, or
    // an empty text once the server has closed.
    std::string leave_on_simulated_time() {
        return error_of([&] {
            rig.session.begin_leave(fake_now);
            for (int turn = 0; turn < max_turns; ++turn) {
                fake_now += clock_step_ms;
                if (rig.session.leave_step(fake_now) == LeaveProgress::Closed) return;
            }
            ADD_FAILURE() << "leaving did not end";
        });
    }

    bool leave_written() const {
        for (const std::string& record : rig.connection.written()) {
            if (decode_record(record).type == message_type_id(MessageType::Leave)) {
                return true;
            }
        }
        return false;
    }

    SessionRig rig;
    // Receives of leave itself, not of the join.
    std::size_t receives() const { return rig.connection.receive_calls() - receives_before; }

    std::size_t sent_before = 0;
    std::size_t receives_before = 0;
};

TEST_F(Leave, ReturnsAsSoonAsTheServerCloses) {
    rig.connection.set_on_flush([this](FakeConnection& connection) {
        if (leave_written()) {
            connection.close();
        }
    });
    const std::uint64_t began = fake_now;
    EXPECT_EQ(leave_on_simulated_time(), "");
    ASSERT_EQ(rig.sent_count(), sent_before + 1);
    EXPECT_EQ(rig.last_sent(), make_session_record(MessageType::Leave));
    EXPECT_TRUE(leave_written());
    EXPECT_EQ(rig.connection.flush_calls(), 1u);
    EXPECT_EQ(receives(), 0u);
    EXPECT_LT(fake_now - began, 1000u);
}

TEST_F(Leave, ServerThatStaysOpenAfterFiveSeconds) {
    bool told = false;
    rig.session.on_reject = [&](std::uint64_t, const std::string&) { told = true; };
    // Records arriving meanwhile are discarded undecoded, a Reject included.
    rig.connection.set_on_receive([](FakeConnection& connection) {
        Message reject = make_message(MessageType::Reject);
        reject.reason = reject_reason_id(RejectReason::TlsRequired);
        connection.deliver(encode_record(reject));
        connection.deliver(std::string(1, '\0'));
    });
    const std::uint64_t began = fake_now;
    EXPECT_EQ(leave_on_simulated_time(), "server did not close session");
    EXPECT_FALSE(told);
    EXPECT_GE(fake_now - began, 5000u);
    EXPECT_LE(fake_now - began, 5000u + 2 * clock_step_ms);
    EXPECT_GT(receives(), 0u);
}

TEST_F(Leave, QueueThatNeverDrains) {
    rig.connection.set_writable(false);
    EXPECT_EQ(leave_on_simulated_time(), "leave timed out");
    EXPECT_GT(rig.connection.flush_calls(), 0u);
    EXPECT_EQ(receives(), 0u);
    EXPECT_GT(rig.endpoint.polls(), 0u);
}

TEST_F(Leave, DrainingAndClosingShareOneDeadline) {
    const std::uint64_t began = fake_now;
    rig.connection.set_writable(false);
    rig.connection.set_on_flush([began](FakeConnection& connection) {
        if (fake_now - began >= 3000) {
            connection.set_writable(true);
        }
    });
    EXPECT_EQ(leave_on_simulated_time(), "server did not close session");
    EXPECT_TRUE(leave_written());
    EXPECT_LE(fake_now - began, 5000u + 2 * clock_step_ms);
    // About 2000 ms of closing wait are left, one receive per clock step.
    EXPECT_LE(receives(), 2000u / clock_step_ms + 2);
}

// On the steady clock.
TEST_F(Leave, ClosedConnectionWithAnEmptyQueue) {
    // The Leave is written by the first flush; the peer is already gone.
    rig.connection.close();
    rig.session.leave();
    EXPECT_TRUE(leave_written());
    EXPECT_EQ(receives(), 0u);
}

} // namespace
} // namespace ravo::test
