// One ravo-swarm session against one ravo-client session with the same
// options, each against its own recording peer that behaves alike (hands
// over a vehicle, refuses the login, rejects the Hello, stays silent, speaks
// TLS): the records on the wire must match in type, order and every field
// that does not depend on time, with or without the swarm's event files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/protocol/message/message.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/script_server.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ReceivedRecord;
using test::ScriptServer;
using test::ScriptServerOptions;

// Runs ravo-client and ravo-swarm as child processes against ScriptServer peers inside the test
// and compares what those peers recorded. For each SameSessionCase, peer_options sets up two peers
// that behave alike, with_pin fills in each peer's own pin, and both programs run at the same
// time. Records other than ClientState must be equal one by one. ClientState records vary in
// number and content with timing, so they are matched after timeless_state has blanked the fields
// that differ. The remaining tests run the swarm alone, with standard output closed, with output
// paths already taken and with a long refusal text.
const std::string client = std::string(RAVO_BIN_DIR) + "/ravo-client";
const std::string swarm = test::swarm_program();

// The type field holds the numeric id, so the enum value is converted before the comparison.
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

// Used for the failure message when the record counts differ. Records of types 3 and 5, the second
// with the text who, read as "3 5(who)", so a missing or extra record can be found by eye.
std::string type_list(const std::vector<Message>& records) {
    std::string out;
    for (const Message& record : records) {
        if (!out.empty()) out += ' ';
        out += std::to_string(record.type);
        if (!record.text.empty()) out += "(" + record.text + ")";
    }
    return out;
}

// A ClientState without what depends on time: its sequence number, the
// client's clock and the avatar's (or vehicle's) position at that moment.
Message timeless_state(Message message) {
    // The message is a copy, so the recorded one keeps its values. All fields not reset here, such
    // as the entity, still take part in the comparison; a new field that varies with time has to
    // be reset here too, or states that agree would stop matching.
    message.sequence = 0;
    message.client_time_ms = 0;
    message.input = MotionInput{};
    message.vehicle_transform = VehicleState{};
    message.pose = Pose{};
    return message;
}

// Keeps the order of the events. A line that is not JSON or has no "event" makes the parser or
// at() throw, which fails the test instead of passing over the line.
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

// What the peers of a case do beside the defaults of ScriptServer.
enum class Peer { plain, vehicle_at_enter, vehicle_mid_session, refuse_login, reject, silent, tls };

// Called once for each peer of a case, so both get the same behaviour from separate option
// objects.
ScriptServerOptions peer_options(Peer peer, const test::ScratchDir& keys) {
    ScriptServerOptions options;
    switch (peer) {
    case Peer::plain:
        break;
    case Peer::vehicle_at_enter:
        options.vehicle_control_at_enter = ScriptServer::vehicle_token;
        break;
    case Peer::vehicle_mid_session:
        // The delay is well below the 1200 ms these cases run, which leaves time to drive the
        // vehicle after the handover.
        options.vehicle_control_after = 300ms;
        break;
    case Peer::refuse_login:
        options.refuse_login = true;
        break;
    case Peer::reject:
        options.reject = true;
        options.reject_reason = 3;
        // This text comes back in the failure the swarm counts, "join rejected: code=full".
        options.reject_detail = "code=full";
        break;
    case Peer::silent:
        // Without a Welcome the session cannot begin, and both programs are expected to exit with
        // status 1.
        options.send_welcome = false;
        break;
    case Peer::tls:
        // Both peers of the case get the same key directory, which lies in the scratch directory
        // the caller keeps alive.
        options.transport.key_dir = (keys.path() / "keys").string();
        break;
    }
    return options;
}

// The cases fill this in by position, so the order of the fields matters, and a new field belongs
// at the end with a default. There are two argument lists because ravo-client takes a whole
// account name and the swarm a prefix: --login bot-0000 matches --login-prefix bot- for the first
// session.
struct SameSessionCase {
    const char* name;
    Peer peer;
    std::vector<std::string> client_args;
    std::vector<std::string> swarm_args;
    bool events_dir = true;   // the swarm writes its session's event file
    // The two statuses are separate because the programs judge a run differently: after a refused
    // login ravo-client exits with 0 and the swarm with 1.
    int client_status = 0;
    int swarm_status = 0;
    // An empty string means that the summary must count no failure. It must not be null, since the
    // test reads its first character.
    const char* swarm_failure = "";  // the failure the summary counts, if any
};

// The peer's pin in place of "PIN".
std::vector<std::string> with_pin(std::vector<std::string> args, const std::string& pin) {
    // A pin is known only once its peer exists, so the cases carry a placeholder. Only an argument
    // that is exactly PIN is replaced, not one that contains it.
    for (std::string& arg : args) {
        if (arg == "PIN") arg = pin;
    }
    return args;
}

// Holds no state of its own; it ties the parameter type to TEST_P.
class SwarmSessionTest : public ::testing::TestWithParam<SameSessionCase> {};

TEST_P(SwarmSessionTest, SaysOnTheWireWhatRavoClientSays) {
    const SameSessionCase& c = GetParam();
    // Declared before the peers and so destroyed after them, which keeps the key directory in
    // place for as long as they exist.
    test::ScratchDir keys;
    // Each program gets a peer of its own, so the two recordings cannot mix.
    ScriptServer client_peer(peer_options(c.peer, keys));
    ScriptServer swarm_peer(peer_options(c.peer, keys));
    test::ScratchDir events;

    std::vector<std::string> client_args = {"--port", client_peer.port_text()};
    const auto client_more = with_pin(c.client_args, client_peer.pin());
    client_args.insert(client_args.end(), client_more.begin(), client_more.end());
    std::vector<std::string> swarm_args = {"--port", swarm_peer.port_text(), "--sessions", "1"};
    // Some cases leave the event files out, because the records sent must not depend on whether
    // the swarm writes them.
    if (c.events_dir) {
        swarm_args.insert(swarm_args.end(), {"--events-dir", events.path().string()});
    }
    const auto swarm_more = with_pin(c.swarm_args, swarm_peer.pin());
    swarm_args.insert(swarm_args.end(), swarm_more.begin(), swarm_more.end());

    // The async policy starts ravo-client on another thread at once, so the two sessions overlap
    // and a case takes about as long as one of them. The lambda refers to client_args, which stays
    // valid because get() is called below in the same scope.
    auto client_run = std::async(std::launch::async, [&] {
        return test::run_process(client, client_args, std::nullopt, 30s);
    });
    const auto swarm_result = test::run_process(swarm, swarm_args, std::nullopt, 30s);
    const auto client_result = client_run.get();
    ASSERT_EQ(client_result.exit_status, c.client_status)
        << client_result.err << client_result.out << client_peer.failure();
    ASSERT_EQ(swarm_result.exit_status, c.swarm_status) << swarm_result.err << swarm_result.out;
    EXPECT_EQ(client_peer.failure(), "");
    EXPECT_EQ(swarm_peer.failure(), "");
    // Progress lines may come first, so the search runs from the end. Parsing from there to the
    // end of the output also fails if anything but white space follows the summary.
    const auto summary_at = swarm_result.out.rfind("{\"event\":\"summary\"");
    ASSERT_NE(summary_at, std::string::npos) << swarm_result.out;
    const json summary = json::parse(swarm_result.out.substr(summary_at));
    if (*c.swarm_failure != '\0') {
        // The nested braces build an object with one member, the failure text with the count 1.
        EXPECT_EQ(summary["failures"], json({{c.swarm_failure, 1}})) << summary;
    } else {
        EXPECT_EQ(summary["failures"], json::object()) << summary;
    }

    // Read after both programs have exited, so the recordings are complete up to the end of the
    // session.
    const auto client_records = client_peer.received();
    const auto swarm_records = swarm_peer.received();
    const auto client_paced = paced_records(client_records);
    const auto swarm_paced = paced_records(swarm_records);
    // The loop below uses one index for both lists, so a difference in length has to stop the
    // test; the lists of types show where they part.
    ASSERT_EQ(swarm_paced.size(), client_paced.size())
        << "swarm sent types " << type_list(swarm_paced) << ", ravo-client "
        << type_list(client_paced);
    for (std::size_t i = 0; i < client_paced.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i) + " of type " +
                     std::to_string(client_paced[i].type));
        // Compares whole messages, so a difference in any field that Message's equality covers
        // fails here, not just one in the type.
        EXPECT_EQ(swarm_paced[i], client_paced[i]);
    }

    // The state stream: the same fields apart from time, the own avatar's
    // numbered 1, 2, 3..., a driven vehicle's rising (its count goes on
    // while nothing is driven), at a similar rate (every 50 ms while active).
    std::vector<Message> client_states;
    std::vector<Message> swarm_states;
    for (const auto& record : client_records) {
        if (is_state(record.message)) client_states.push_back(record.message);
    }
    for (const auto& record : swarm_records) {
        if (is_state(record.message)) swarm_states.push_back(record.message);
    }
    // A session that never gets in may send no state at all, and then neither program may have
    // sent one.
    EXPECT_EQ(swarm_states.empty(), client_states.empty());
    // A missing entity starts at 0, so the first state of the own avatar must have number 1.
    std::map<std::uint64_t, std::uint64_t> last_sequence;
    for (const Message& state : swarm_states) {
        if (state.entity == ScriptServer::own_entity) {
            EXPECT_EQ(state.sequence, last_sequence[state.entity] + 1);
        } else {
            // For a vehicle, 2 followed by 5 is accepted, while a repeated 5 is not.
            EXPECT_GT(state.sequence, last_sequence[state.entity]);
        }
        last_sequence[state.entity] = state.sequence;
        // The two streams need not line up in time, so each state of the swarm is looked for among
        // all those of ravo-client instead of at the same index.
        bool matched = false;
        for (const Message& reference : client_states) {
            matched = matched || timeless_state(reference) == timeless_state(state);
        }
        EXPECT_TRUE(matched) << "a ClientState for entity " << state.entity
                             << " that ravo-client never sends";
    }
    // Allows a factor of two either way: if ravo-client sent 12 states, the swarm may have sent 6
    // to 24. Two empty streams pass as well.
    EXPECT_GE(swarm_states.size() * 2, client_states.size());
    EXPECT_LE(swarm_states.size(), client_states.size() * 2);
    // Both drive a vehicle handed over, or neither does.
    const auto drives = [](const std::vector<Message>& states) {
        return std::any_of(states.begin(), states.end(), [](const Message& state) {
            return state.entity == ScriptServer::vehicle_entity;
        });
    };
    EXPECT_EQ(drives(swarm_states), drives(client_states));
    // The comparison above would also hold if neither program drove, so the handover cases must
    // show that driving took place.
    if (c.peer == Peer::vehicle_at_enter || c.peer == Peer::vehicle_mid_session) {
        EXPECT_TRUE(drives(client_states));
    }

    if (!c.events_dir) {
        return;
    }
    // The session's event file is a ravo-client event stream.
    std::ifstream file(events.path() / "session-0000.jsonl");
    // If the file could not be opened, the text stays empty and so does the list of names compared
    // below.
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(event_names(text.str()), event_names(client_result.out));
}

// Started with standard output closed, the swarm must not hand that number
// to a socket: its progress and summary lines would go into a connection.
TEST(SwarmSessionOutputTest, ClosedStandardOutputKeepsLinesOffTheWire) {
    ScriptServer peer;
    // On POSIX systems a new descriptor gets the lowest free number, so with output closed a
    // socket could become number 1 and receive whatever is printed. The run lasts long enough for
    // progress lines as well as the summary.
    test::BackgroundProcess run(swarm, {"--port", peer.port_text(), "--duration-ms", "1500"},
                                /*stdout_closed=*/true);
    const auto result = run.wait(30s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(peer.failure(), "");
    // Exactly one Leave shows that the session lasted to its orderly end.
    EXPECT_EQ(peer.received(MessageType::Leave).size(), 1u);
}

// Event files and the summary are created new: a link planted where a
// session's file goes is not followed (that session fails, the link's
// target keeps its text), and a planted summary link is replaced, not
// written through.
TEST(SwarmFilesTest, PlantedLinksAreNotFollowedAndNothingIsTruncated) {
    // Three sessions meet three situations: the path of 0000 is a link, that of 0001 is an
    // ordinary file with text in it, and that of 0002 is free. Only the last can run.
    ScriptServer peer;
    test::ScratchDir scratch;
    const std::filesystem::path events = scratch.path() / "events";
    std::filesystem::create_directory(events);
    const std::string precious = scratch.write("precious", "keep me\n");
    std::filesystem::create_symlink(precious, events / "session-0000.jsonl");
    const std::string kept = scratch.write("kept", "old\n");
    std::filesystem::copy_file(kept, events / "session-0001.jsonl");
    const std::filesystem::path summary = scratch.path() / "summary.json";
    // This link has the same target as the one in the events directory, so the single check of
    // precious covers both ways of writing through a link.
    std::filesystem::create_symlink(precious, summary);

    const auto result = test::run_process(
        swarm, {"--port", peer.port_text(), "--sessions", "3", "--duration-ms", "300",
                "--events-dir", events.string(), "--summary", summary.string()},
        std::nullopt, 30s);
    // Two failed sessions make the whole run fail, though the third ends normally and the summary
    // is still written.
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(test::read_file(precious), "keep me\n");
    EXPECT_EQ(test::read_file((events / "session-0001.jsonl").string()), "old\n");
    EXPECT_FALSE(std::filesystem::is_symlink(summary));
    const json written = json::parse(test::read_file(summary.string()));
    EXPECT_EQ(written["ended"], 1);
    EXPECT_EQ(written["failed"], 2);
    // "File exists" is the system's text for EEXIST, which exclusive creation gives for a link as
    // well as for an ordinary file. The paths are part of the text, so the two failures are
    // counted under separate names.
    EXPECT_EQ(written["failures"],
              json({{"cannot create the event file " + (events / "session-0000.jsonl").string() +
                         ": File exists",
                     1},
                    {"cannot create the event file " + (events / "session-0001.jsonl").string() +
                         ": File exists",
                     1}}));
    EXPECT_FALSE(test::read_file((events / "session-0002.jsonl").string()).empty());
    // Only the session files and nothing left over beside the summary.
    std::size_t others = 0;
    // Looks beside the summary for names that begin with .summary.json, as a temporary file left
    // by the replacement would.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        others += entry.path().filename().string().starts_with(".summary.json") ? 1 : 0;
    }
    EXPECT_EQ(others, 0u);
}

// A refused login names the session's failure by the server's text, cut to
// 80 bytes without splitting a character.
TEST(SwarmRefusalTest, ALongRefusalIsCutAtACharacter) {
    ScriptServerOptions options;
    options.refuse_login = true;
    // The two bytes after the 79 letters are one UTF-8 character at bytes 80 and 81. A plain cut
    // at 80 would keep half of it, so the text has to end at 79. The space also ends the hex
    // escape, which would otherwise take in the first letter of "and".
    options.refusal_text = std::string(79, 'a') + "\xC3\xA9 and more";
    ScriptServer peer(options);
    const auto result = test::run_process(
        swarm, {"--port", peer.port_text(), "--login-prefix", "nobody-", "--duration-ms", "200"},
        std::nullopt, 30s);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    const auto summary_at = result.out.rfind("{\"event\":\"summary\"");
    ASSERT_NE(summary_at, std::string::npos) << result.out;
    const json summary = json::parse(result.out.substr(summary_at));
    // The 80 bytes apply to the server's text alone; the words "login refused: " come on top.
    EXPECT_EQ(summary["failures"], json({{"login refused: " + std::string(79, 'a'), 1}}));
    EXPECT_EQ(summary["checks"]["login"]["failed"], 1);
}

// The name of each case becomes part of the gtest test name, so it must be unique and made of
// letters, digits or underscores. Both argument lists of a case have to ask for the same session,
// for example rider0000 on one side and the prefix rider on the other, with equal durations and
// commands. The values after the lists are events_dir, the exit status of ravo-client, that of the
// swarm and the failure text. The handover cases appear with and without event files.
INSTANTIATE_TEST_SUITE_P(
    Options, SwarmSessionTest,
    ::testing::Values(
        SameSessionCase{"NoLogin", Peer::plain, {"--duration-ms", "600"}, {"--duration-ms", "600"}},
        SameSessionCase{"LoginCommandsAndPause", Peer::plain,
                        {"--login", "bot-0000", "--shared-world", "1", "--duration-ms", "700",
                         "--commands", "who;pause 150;say hello;ping 3"},
                        {"--login-prefix", "bot-", "--shared-world", "1", "--duration-ms", "700",
                         "--commands", "who;pause 150;say hello;ping 3"}},
        SameSessionCase{"VehiclesDriven", Peer::plain,
                        {"--login", "rider0000", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "12", "--duration-ms", "800"},
                        {"--login-prefix", "rider", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "12", "--duration-ms", "800"}},
        SameSessionCase{"VehicleHandedOverAtEnter", Peer::vehicle_at_enter,
                        {"--login", "rider0000", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "900"},
                        {"--login-prefix", "rider", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "900"}},
        SameSessionCase{"VehicleHandedOverAtEnterWithoutEventFiles", Peer::vehicle_at_enter,
                        {"--login", "rider0000", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "900"},
                        {"--login-prefix", "rider", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "900"},
                        false},
        SameSessionCase{"VehicleHandedOverMidSession", Peer::vehicle_mid_session,
                        {"--login", "rider0000", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "1200"},
                        {"--login-prefix", "rider", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "1200"}},
        SameSessionCase{"VehicleHandedOverMidSessionWithoutEventFiles", Peer::vehicle_mid_session,
                        {"--login", "rider0000", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "1200"},
                        {"--login-prefix", "rider", "--shared-world", "1", "--vehicles", "1",
                         "--vehicle-drive", "30", "--duration-ms", "1200"},
                        false},
        SameSessionCase{"RefusedLogin", Peer::refuse_login,
                        {"--login", "nobody-0000", "--duration-ms", "500", "--commands", "who"},
                        {"--login-prefix", "nobody-", "--duration-ms", "500", "--commands", "who"},
                        true, 0, 1, "login refused: unknown account"},
        SameSessionCase{"RejectedAfterHello", Peer::reject,
                        {"--login", "bot-0000", "--duration-ms", "500"},
                        {"--login-prefix", "bot-", "--duration-ms", "500"}, true, 1, 1,
                        "join rejected: code=full"},
        SameSessionCase{"SilentServer", Peer::silent, {"--duration-ms", "500"},
                        {"--duration-ms", "500"}, false, 1, 1, "connection closed or timed out"},
        SameSessionCase{"TlsWithPin", Peer::tls,
                        {"--tls-pin", "PIN", "--login", "bot-0000", "--duration-ms", "600",
                         "--commands", "who"},
                        {"--tls-pin", "PIN", "--login-prefix", "bot-", "--duration-ms", "600",
                         "--commands", "who"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ravo
