// The periodic reports: which local poses are written, remote players in
// entity order without the own avatar, and the marker invariant.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/session/session_reports.hpp"
#include "client/session/client_session.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/version.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_connection.hpp"

namespace ravo {
namespace {

constexpr std::uint64_t session_id = 31;
constexpr std::uint64_t own_entity = 9;

using test::CapturedOutput;

// Each refused case differs from an accepted one in a single property, so a failure points at one
// condition. Both ends of the heading range, 180 and -180, are still accepted.
TEST(ReportablePoseTest, OnlyValidFiniteSamplesOfTheCurrentWorldWithinHalfATurn) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Pose pose;
        std::uint64_t world;
        bool valid;
        bool reported;
    };
    const Case cases[] = {
        {"plain", {1, 2, 90, 0}, 3, true, true},
        {"heading 180", {1, 2, 180, 0}, 3, true, true},
        {"heading -180", {1, 2, -180, 0}, 3, true, true},
        {"heading 181", {1, 2, 181, 0}, 3, true, false},
        {"heading -180.5", {1, 2, -180.5f, 0}, 3, true, false},
        {"x infinite", {inf, 2, 0, 0}, 3, true, false},
        {"y nan", {1, nan, 0, 0}, 3, true, false},
        {"heading nan", {1, 2, nan, 0}, 3, true, false},
        {"z infinite", {1, 2, 0, -inf}, 3, true, false},
        {"older world", {1, 2, 0, 0}, 2, true, false},
        {"not valid", {1, 2, 0, 0}, 3, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PoseSample sample;
        sample.pose = test.pose;
        sample.world = test.world;
        sample.valid = test.valid;
        sample.sample_ms = 5;
        // 3 is the current world, so a sample taken in world 2 is refused even though its pose is
        // fine.
        EXPECT_EQ(reportable_pose(sample, 3), test.reported);
    }
}

// Stamps the same session id on all records of the fixture, the Welcome included.
Message record_of(MessageType type) {
    Message message;
    message.type = message_type_id(type);
    message.session = session_id;
    return message;
}

// The fixed fields reappear in the expected report lines: generation 2, y 1, heading -90 and z 0.
// Only the entity and x vary.
Message enter(std::uint64_t entity, float x) {
    Message message = record_of(MessageType::EntityEnter);
    message.entity = entity;
    message.generation = 2;
    message.tick = 10;
    message.pose = Pose{x, 1.0f, -90.0f, 0.0f};
    return message;
}

class SessionReportsTest : public ::testing::Test {
protected:
    // Queues the whole join, from Welcome to SessionActive, and lets a single tick work through
    // it. The order matters: Welcome first, then the entities, the end of the baseline, and
    // activation last.
    void SetUp() override {
        adapter_.start();
        session_ = std::make_unique<ClientSession>(adapter_, endpoint_, connection_, 1000, 0, 200,
                                                   "headless");
        Message welcome = record_of(MessageType::Welcome);
        welcome.protocol = protocol_id;
        welcome.revision = highest_revision;
        welcome.entity = own_entity;
        welcome.player = 5;
        welcome.tick_rate = 20;
        // Grants exactly what the session offered, so the test does not depend on a particular set
        // of bits.
        welcome.capabilities = session_->hello().capabilities;
        connection_.deliver(encode_record(welcome));
        // Entities 12, 9 (the own avatar) and 4, out of order.
        for (const Message& message : {enter(12, 3.0f), enter(own_entity, 7.0f), enter(4, 0.5f)}) {
            connection_.deliver(encode_record(message));
        }
        Message end = record_of(MessageType::BaselineEnd);
        // The same tick as the entities that enter() builds.
        end.tick = 10;
        connection_.deliver(encode_record(end));
        connection_.deliver(encode_record(record_of(MessageType::SessionActive)));
        session_->tick(1000);
        // Ends the setup early if the join did not complete, as the tests rely on the replicas it
        // creates.
        ASSERT_TRUE(session_->active());
    }
    void TearDown() override {
        // The session was built on adapter_, so it is destroyed while the adapter is still
        // running.
        session_.reset();
        adapter_.stop();
    }

    MarkerAdapter adapter_;
    test::FakeEndpoint endpoint_;
    test::FakeConnection connection_;
    std::unique_ptr<ClientSession> session_;
    CapturedOutput output_;
};

TEST_F(SessionReportsTest, LocalPoseThenRemotePlayersInEntityOrderWithoutTheOwnAvatar) {
    write_session_reports(standard_output_events(), adapter_, *session_);
    const auto lines = output_.take_lines();
    // One local pose and two remote players: entity 9 was delivered too, but it is the own avatar
    // and gets no line.
    ASSERT_EQ(lines.size(), 3u);
    // Only the start of the line is compared, because the test does not set the sample time or the
    // pose that follow.
    EXPECT_TRUE(lines[0].starts_with(R"({"event":"local_pose","sample_ms":)")) << lines[0];
    // Entity 4 arrived last but is reported first: the order follows the entity id, not arrival.
    // The player name is empty because enter() sets none.
    EXPECT_EQ(lines[1],
              R"({"event":"remote","entity":4,"generation":2,"x":0.5,"y":1,"player_name":"","z":0,"frame":0,"heading":-90})");
    EXPECT_EQ(lines[2],
              R"({"event":"remote","entity":12,"generation":2,"x":3,"y":1,"player_name":"","z":0,"frame":0,"heading":-90})");
}

TEST_F(SessionReportsTest, WithoutAWorldNothingIsReported) {
    // The session is not ticked between the unload and the report, so the report itself must
    // notice that the world is gone. It leaves out the remote players as well as the local pose.
    adapter_.unload_world();
    write_session_reports(standard_output_events(), adapter_, *session_);
    EXPECT_TRUE(output_.take_lines().empty());
}

TEST_F(SessionReportsTest, ShownReplicaWhoseMarkerIsGoneBreaksTheInvariant) {
    const Replica& replica = session_->replicas()->entries().at(12);
    // A handle with a nonzero world means that the replica has a marker on show; without one, the
    // removal below would prove nothing.
    ASSERT_NE(replica.handle.world, 0u);
    adapter_.remove_marker(replica.handle);  // behind the store's back
    try {
        write_session_reports(standard_output_events(), adapter_, *session_);
        // Reached only if the report skipped the replica without its marker instead of raising an
        // error.
        ADD_FAILURE() << "nothing was raised";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }
}

} // namespace
} // namespace ravo
