// One ravo-swarm session against one ravo-client session with the same
// options, each against its own recording peer: the records on the wire
// must match in type, order and every field that does not depend on time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/protocol/message.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/script_server.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ReceivedRecord;
using test::ScriptServer;

const std::string client = std::string(RAVO_BIN_DIR) + "/ravo-client";
const std::string swarm = std::string(RAVO_BIN_DIR) + "/ravo-swarm";

bool is_state(const Message& message) {
    return message.type == message_type_id(MessageType::ClientState);
}

// The records other than ClientState, in order: these carry no time.
std::vector<Message> paced_records(const std::vector<ReceivedRecord>& records) {
    std::vector<Message> out;
    for (const ReceivedRecord& record : records) {
        if (!is_state(record.message)) out.push_back(record.message);
    }
    return out;
}

// A ClientState without what depends on time: its sequence number, the
// client's clock and the avatar's (or vehicle's) position at that moment.
Message timeless_state(Message message) {
    message.sequence = 0;
    message.client_time_ms = 0;
    message.input = MotionInput{};
    message.vehicle_transform = VehicleState{};
    message.pose = Pose{};
    return message;
}

std::vector<std::string> event_names(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = json::parse(line).at("event").get<std::string>();
        // Reports and round trips come at times of their own.
        if (name != "local_pose" && name != "remote" && name != "vehicle" && name != "rtt") {
            names.push_back(name);
        }
    }
    return names;
}

struct SameSessionCase {
    const char* name;
    std::vector<std::string> client_args;
    std::vector<std::string> swarm_args;
};

class SwarmSessionTest : public ::testing::TestWithParam<SameSessionCase> {};

TEST_P(SwarmSessionTest, SaysOnTheWireWhatRavoClientSays) {
    const SameSessionCase& c = GetParam();
    ScriptServer client_peer;
    ScriptServer swarm_peer;
    test::ScratchDir events;

    std::vector<std::string> client_args = {"--port", client_peer.port_text()};
    client_args.insert(client_args.end(), c.client_args.begin(), c.client_args.end());
    std::vector<std::string> swarm_args = {"--port", swarm_peer.port_text(), "--sessions", "1",
                                           "--events-dir", events.path().string()};
    swarm_args.insert(swarm_args.end(), c.swarm_args.begin(), c.swarm_args.end());

    auto client_run = std::async(std::launch::async, [&] {
        return test::run_process(client, client_args, std::nullopt, 30s);
    });
    const auto swarm_result = test::run_process(swarm, swarm_args, std::nullopt, 30s);
    const auto client_result = client_run.get();
    ASSERT_EQ(client_result.exit_status, 0) << client_result.err;
    ASSERT_EQ(swarm_result.exit_status, 0) << swarm_result.err << swarm_result.out;
    EXPECT_EQ(client_peer.failure(), "");
    EXPECT_EQ(swarm_peer.failure(), "");

    const auto client_records = client_peer.received();
    const auto swarm_records = swarm_peer.received();
    const auto client_paced = paced_records(client_records);
    const auto swarm_paced = paced_records(swarm_records);
    ASSERT_EQ(swarm_paced.size(), client_paced.size());
    for (std::size_t i = 0; i < client_paced.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i) + " of type " +
                     std::to_string(client_paced[i].type));
        EXPECT_EQ(swarm_paced[i], client_paced[i]);
    }

    // The state stream: the same fields apart from time, numbered 1, 2, 3...
    // per entity, at a similar rate (every 50 ms while active).
    std::vector<Message> client_states;
    std::vector<Message> swarm_states;
    for (const auto& record : client_records) {
        if (is_state(record.message)) client_states.push_back(record.message);
    }
    for (const auto& record : swarm_records) {
        if (is_state(record.message)) swarm_states.push_back(record.message);
    }
    ASSERT_FALSE(client_states.empty());
    ASSERT_FALSE(swarm_states.empty());
    std::map<std::uint64_t, std::uint64_t> last_sequence;
    for (const Message& state : swarm_states) {
        EXPECT_EQ(state.sequence, last_sequence[state.entity] + 1);
        last_sequence[state.entity] = state.sequence;
        bool matched = false;
        for (const Message& reference : client_states) {
            matched = matched || timeless_state(reference) == timeless_state(state);
        }
        EXPECT_TRUE(matched) << "a ClientState for entity " << state.entity
                             << " that ravo-client never sends";
    }
    EXPECT_GE(swarm_states.size() * 2, client_states.size());
    EXPECT_LE(swarm_states.size(), client_states.size() * 2);

    // The session's event file is a ravo-client event stream.
    std::ifstream file(events.path() / "session-0000.jsonl");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(event_names(text.str()), event_names(client_result.out));
}

// Started with standard output closed, the swarm must not hand that number
// to a socket: its progress and summary lines would go into a connection.
TEST(SwarmSessionOutputTest, ClosedStandardOutputKeepsLinesOffTheWire) {
    ScriptServer peer;
    test::BackgroundProcess run(swarm, {"--port", peer.port_text(), "--duration-ms", "1500"},
                                /*stdout_closed=*/true);
    const auto result = run.wait(30s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.received(MessageType::Leave).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Options, SwarmSessionTest,
    ::testing::Values(
        SameSessionCase{"NoLogin", {"--duration-ms", "600"}, {"--duration-ms", "600"}},
        SameSessionCase{"LoginCommandsAndPause",
                        {"--login", "bot-0000", "--shared-world", "1", "--duration-ms", "700",
                         "--commands", "who;pause 150;say hello;ping 3"},
                        {"--login-prefix", "bot-", "--shared-world", "1", "--duration-ms", "700",
                         "--commands", "who;pause 150;say hello;ping 3"}},
        SameSessionCase{"VehiclesDriven",
                        {"--login", "rider0000", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "12", "--duration-ms", "800"},
                        {"--login-prefix", "rider", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "12", "--duration-ms", "800"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ravo
