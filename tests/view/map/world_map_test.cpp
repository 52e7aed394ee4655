// The map model fed with event lines as ravo-client writes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/input/line_buffer.hpp"
#include "view/map/world_map.hpp"

namespace ravo::view {
namespace {

// std::to_string writes coordinates as plain decimals with no exponent, so even 1e308 becomes a
// valid JSON number of over 300 digits. The name is pasted in unescaped: a quote or backslash in
// it would break the line.
std::string remote(int entity, double x, double y, const std::string& name = "", double heading = 0) {
    return "{\"event\":\"remote\",\"entity\":" + std::to_string(entity) +
           ",\"generation\":1,\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"player_name\":\"" + name + "\",\"z\":0,\"frame\":1,\"heading\":" +
           std::to_string(heading) + "}";
}

std::string vehicle(int entity, double x, double y, bool controlled = false, double speed = 0) {
    return "{\"event\":\"vehicle\",\"entity\":" + std::to_string(entity) +
           ",\"spawn\":\"1\",\"model_key\":4097,\"controlled\":" + (controlled ? "true" : "false") +
           ",\"bound\":true,\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"z\":0,\"heading\":0,\"pitch\":0,\"roll\":0,\"speed\":" + std::to_string(speed) +
           ",\"samples\":1,\"latest_tick\":7,\"render_tick\":3}";
}

std::string local_pose(double x, double y) {
    return "{\"event\":\"local_pose\",\"sample_ms\":1,\"world\":1,\"x\":" + std::to_string(x) +
           ",\"y\":" + std::to_string(y) + ",\"heading\":90}";
}

void feed(WorldMap& map, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        map.take_line(line);
    }
}

// Begins a session: it sets the state to joining and empties the world, so it has to come before
// the marks of a scenario.
const std::string adapter = R"({"event":"adapter","name":"marker","capabilities":1})";
const std::string active = R"({"event":"active","session":5,"entity":9,"player":1,"frame":"1","epoch":"2","awaiting_world":false,"join_ms":3})";

TEST(WorldMap, OneReportRoundPlacesEveryoneAndTheExtentHoldsThem) {
    WorldMap map;
    feed(map, {adapter, active, local_pose(1, 2), remote(1, -10, 5, "bot-1", 90), remote(2, 30, -4),
               vehicle(6, -20, -20, true, 12)});
    EXPECT_EQ(map.state(), "active");
    ASSERT_TRUE(map.local());
    EXPECT_DOUBLE_EQ(map.local()->x, 1);
    ASSERT_EQ(map.remotes().size(), 2u);
    EXPECT_EQ(map.remotes().at(1).name, "bot-1");
    EXPECT_DOUBLE_EQ(map.remotes().at(1).heading, 90);
    EXPECT_DOUBLE_EQ(map.remotes().at(2).x, 30);
    ASSERT_EQ(map.vehicles().size(), 1u);
    EXPECT_TRUE(map.vehicles().at(6).controlled);
    EXPECT_DOUBLE_EQ(map.vehicles().at(6).speed, 12);
    // The bounds span all kinds of mark: the vehicle at (-20, -20) gives both minima, remote 2 the
    // right edge at x 30, and remote 1 the top at y 5.
    EXPECT_DOUBLE_EQ(map.extent().min_x, -20);
    EXPECT_DOUBLE_EQ(map.extent().max_x, 30);
    EXPECT_DOUBLE_EQ(map.extent().min_y, -20);
    EXPECT_DOUBLE_EQ(map.extent().max_y, 5);
}

TEST(WorldMap, AnEntityMissingFromThreeReportRoundsHasLeft) {
    WorldMap map;
    feed(map, {adapter, active});
    // Rounds without a local pose: a round starts again at a lower or equal entity id.
    feed(map, {remote(1, 0, 0), remote(2, 1, 1), vehicle(6, 0, 0), vehicle(7, 0, 0)});
    // Each pass opens a new round, as remote 1 follows a vehicle with a higher id. Entities 2 and
    // 7 are missing from three rounds here yet stay, because the third is still open: a round
    // counts as missed only once the next begins.
    for (int round = 0; round < 3; ++round) {
        feed(map, {remote(1, 0, 0), vehicle(6, 0, 0)});
        EXPECT_TRUE(map.remotes().contains(2)) << "round " << round;
        EXPECT_TRUE(map.vehicles().contains(7)) << "round " << round;
    }
    // Starts the next round and so closes the third one without 2 and 7, which drops both. Vehicle
    // 6 is not yet reported in this new round, but it was in the one before, so it stays.
    feed(map, {remote(1, 0, 0)});
    EXPECT_FALSE(map.remotes().contains(2));
    EXPECT_FALSE(map.vehicles().contains(7));
    EXPECT_TRUE(map.remotes().contains(1));
    EXPECT_TRUE(map.vehicles().contains(6));

    // Rounds led by the local pose count the same way, even with no remotes at all.
    for (int round = 0; round < 4; ++round) {
        // Remote 1 was reported in the round still open here. The first pose closes that round and
        // the next three close three rounds without it, so three poses would still leave it on the
        // map.
        feed(map, {local_pose(0, 0)});
    }
    EXPECT_TRUE(map.remotes().empty());
    EXPECT_TRUE(map.vehicles().empty());
}

TEST(WorldMap, TheSessionStateFollowsTheStream) {
    struct Step {
        std::string line;
        std::string state;
    };
    // One map takes the steps in turn, so their order matters. The tls line leaves it waiting, and
    // an adapter line after stopped leads back to joining.
    const Step steps[] = {
        {R"({"event":"tls","secure":false,"verified":false,"peer_pin":""})", "waiting"},
        {adapter, "joining"},
        {active, "active"},
        {R"({"event":"leaving","reason":"quit"})", "leaving"},
        {R"({"event":"stopped","bindings":0})", "stopped"},
        {adapter, "joining"},
        {R"({"event":"rejected","reason":2,"detail":"","text":"the server is full"})", "rejected"},
    };
    WorldMap map;
    for (const Step& s : steps) {
        map.take_line(s.line);
        EXPECT_EQ(map.state(), s.state) << s.line;
    }
    EXPECT_EQ(map.messages().back(), "rejected: the server is full");
}

TEST(WorldMap, ANewSessionStartsFromAnEmptyWorld) {
    WorldMap map;
    // The second adapter line must clear the marks by itself, without waiting for any rounds to be
    // missed.
    feed(map, {adapter, active, local_pose(0, 0), remote(1, 0, 0), vehicle(6, 0, 0), adapter});
    EXPECT_FALSE(map.local());
    EXPECT_TRUE(map.remotes().empty());
    EXPECT_TRUE(map.vehicles().empty());
}

TEST(WorldMap, ResultsAndNoticesAreKeptNewestLastWithTheirCommands) {
    WorldMap map;
    feed(map, {adapter, active, R"({"event":"sent","request":0,"text":"[redacted]"})",
               R"({"event":"login","request":0,"ok":true,"text":"welcome demo"})",
               R"({"event":"sent","request":2,"text":"vehicle-take 4"})",
               R"({"event":"result","request":2,"ok":false,"text":"no vehicle 4"})",
               R"({"event":"result","request":9,"ok":true,"text":"late"})",
               R"({"event":"notice","text":"demo: hello"})"});
    // Sent lines add no message of their own; they are matched to results by request number.
    // Request 2 finds its command, request 9 had no sent line and shows its number, and the login
    // is named as such instead of by its redacted text.
    const std::vector<std::string> expected = {"login ok: welcome demo",
                                               "FAILED vehicle-take 4: no vehicle 4", "ok #9: late",
                                               "notice: demo: hello"};
    EXPECT_EQ(std::vector<std::string>(map.messages().begin(), map.messages().end()), expected);
    // Four messages are held already and twenty more come in, so the list has to stop at
    // kept_messages while the newest stays at the back.
    for (int i = 0; i < 10; ++i) {
        map.take_line(R"({"event":"notice","text":"n)" + std::to_string(i) + " from x\"}");
        map.take_line(R"({"event":"result","request":)" + std::to_string(10 + i) + R"(,"ok":true,"text":"said"})");
    }
    EXPECT_EQ(map.messages().size(), WorldMap::kept_messages);
    EXPECT_EQ(map.messages().back(), "ok #19: said");

    // A run of one command's results takes one line.
    for (int i = 0; i < 3; ++i) {
        // The damage commands carry 960, 920 and 880, so their full texts differ; they still fold
        // into one line, which shows the count and the last command sent.
        map.take_line(R"({"event":"sent","request":)" + std::to_string(30 + i) +
                      R"(,"text":"vehicle-damage 32 )" + std::to_string(960 - 40 * i) + R"( 1000"})");
        map.take_line(R"({"event":"result","request":)" + std::to_string(30 + i) + R"(,"ok":true,"text":"noted"})");
    }
    EXPECT_EQ(map.messages().back(), "3x ok vehicle-damage 32 880 1000: noted");
    EXPECT_EQ(map.messages()[map.messages().size() - 2], "ok #19: said");
    // Notices are never folded, whoever speaks.
    map.take_line(R"({"event":"notice","text":"demo: hello"})");
    map.take_line(R"({"event":"notice","text":"demo: bye"})");
    EXPECT_EQ(map.messages()[map.messages().size() - 2], "notice: demo: hello");
}

TEST(WorldMap, RoundTripsAndLostPingsAreShown) {
    WorldMap map;
    feed(map, {R"({"event":"rtt","ms":4,"smoothed_ms":3,"samples":2,"lost":0})",
               R"({"event":"rtt_lost","lost":2})"});
    EXPECT_EQ(map.rtt_ms(), 4);
    EXPECT_EQ(map.smoothed_rtt_ms(), 3);
    EXPECT_EQ(map.rtt_lost(), 2u);

    // A status query's one event gives the server's figures and its ping.
    map.take_line(R"({"event":"status","players":4,"capacity":64,"ping_ms":7,"secure":false,"name":"x"})");
    EXPECT_EQ(map.status_players(), 4u);
    EXPECT_EQ(map.status_capacity(), 64u);
    // The ping_ms of the status replaces the 4 that the rtt event gave.
    EXPECT_EQ(map.rtt_ms(), 7);
}

TEST(WorldMap, BadLinesAreCountedAndSkipped) {
    WorldMap map;
    feed(map, {"not json", R"({"event":"teleport"})", R"({"event":"remote","entity":1})", "{",
               remote(1, 2, 3, "a")});
    map.take_line("", true);
    // All six lines count, good or bad. Not JSON are "not json", "{" and the line flagged as too
    // long; unknown are the teleport event and the remote without a position. Only the complete
    // remote reaches the map.
    EXPECT_EQ(map.lines(), 6u);
    EXPECT_EQ(map.not_json(), 3u);
    EXPECT_EQ(map.unknown(), 2u);
    EXPECT_EQ(map.remotes().size(), 1u);
}

TEST(WorldMap, PositionsBeyondTheFloatRangeStayOffTheMapAndOutOfTheExtent) {
    WorldMap map;
    feed(map, {adapter, active, local_pose(1, 2), remote(1, 1e308, 0, "far"), remote(2, -1e308, 0, "farther"),
               remote(3, 10, 20, "near"), vehicle(6, 0, 1e300)});
    EXPECT_FALSE(map.remotes().contains(1));
    EXPECT_FALSE(map.remotes().contains(2));
    EXPECT_TRUE(map.remotes().contains(3));
    EXPECT_TRUE(map.vehicles().empty());
    // Remotes 1 and 2 and vehicle 6 count as unknown, although their lines are valid JSON and
    // their values finite doubles: a float ends near 3.4e38. The extent is left with (1, 2) and
    // (10, 20).
    EXPECT_EQ(map.unknown(), 3u);
    EXPECT_DOUBLE_EQ(map.extent().min_x, 1);
    EXPECT_DOUBLE_EQ(map.extent().max_x, 10);
    EXPECT_DOUBLE_EQ(map.extent().max_y, 20);
}

TEST(LineBuffer, CutsChunksIntoLinesWhereverTheyBreak) {
    LineBuffer buffer;
    std::vector<std::string> lines;
    std::vector<bool> overlong;
    auto take = [&](std::string_view line, bool too_long) {
        lines.emplace_back(line);
        overlong.push_back(too_long);
    };
    buffer.feed("ab", take);
    buffer.feed("c\r\nd\n\ne", take);
    // The "e" left from the chunk before starts this line, which grows past max_line with no
    // newline yet. It is handed over once, as an empty text with the flag set, and "last" after
    // the newline is whole again.
    buffer.feed(std::string(LineBuffer::max_line + 1, 'x'), take);
    buffer.feed("\nlast", take);
    // "last" has no newline, so only finish hands it over.
    buffer.finish(take);
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "d", "", "", "last"}));
    EXPECT_EQ(overlong, (std::vector<bool>{false, false, false, true, false}));
}

} // namespace
} // namespace ravo::view
