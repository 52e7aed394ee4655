/*
 * Checks how a line of text from a player becomes a reply and a change in the world. The parser is
 * tested alone first; the fixture then runs logins and commands against a real world and account
 * store. Results are read both from the CommandReply and from the world's entities. The steps of
 * one test build on one another: a login comes before say, and a vehicle is taken before its
 * driver reports on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/ops/account_store.hpp"
#include "server/world/command_parser.hpp"
#include "server/world/gameplay.hpp"
#include "server/ops/token_digest.hpp"
#include "server/world/world.hpp"

namespace ravo::server {
namespace {

TEST(CommandParser, Words) {
    struct Case {
        std::string text;
        CommandKind kind;
        bool usage_error;
    };
    // A known word with bad arguments keeps its kind and sets usage_error, so the reply can name
    // the right usage. An unknown word, matched with case, is no usage error. A model key needs 0x
    // and exactly 16 digits: 1001 alone and a key of 17 digits are both refused. Damage values
    // must fit a signed 32-bit number, so 2147483647 passes and 2147483648 does not.
    const Case cases[] = {
        {"ping", CommandKind::ping, false},
        {"ping 12", CommandKind::ping, false},
        {"ping ", CommandKind::ping, true},
        {"ping x", CommandKind::ping, true},
        {"ping 600001", CommandKind::ping, true},
        {"who", CommandKind::who, false},
        {"who all", CommandKind::who, true},
        {"say hello world", CommandKind::say, false},
        {"say", CommandKind::say, true},
        {"say ", CommandKind::say, true},
        {"vehicle-take 5", CommandKind::vehicle_take, false},
        {"vehicle-take 0", CommandKind::vehicle_take, true},
        {"vehicle-take", CommandKind::vehicle_take, true},
        {"vehicle-release 5 6", CommandKind::vehicle_release, true},
        {"vehicle-model 5 0x0000000000001001", CommandKind::vehicle_model, false},
        {"vehicle-model 5 1001", CommandKind::vehicle_model, true},
        {"vehicle-model 5 0x00000000000010011", CommandKind::vehicle_model, true},
        {"vehicle-damage 5 960 1000 1000", CommandKind::vehicle_damage, false},
        {"vehicle-damage 5 -1 0 2147483647 wrecked", CommandKind::vehicle_damage, false},
        {"vehicle-damage 5 1 2", CommandKind::vehicle_damage, true},
        {"vehicle-damage 5 1 2 3 broken", CommandKind::vehicle_damage, true},
        {"vehicle-damage 5 1 2 2147483648", CommandKind::vehicle_damage, true},
        {"Ping", CommandKind::unknown, false},
        {"", CommandKind::unknown, false},
        {"pause 100", CommandKind::unknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedCommand command = parse_command(c.text);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.usage_error, c.usage_error);
    }
    const ParsedCommand damage = parse_command("vehicle-damage 9 -1 0 7 wrecked");
    EXPECT_EQ(damage.entity, 9u);
    EXPECT_EQ(damage.condition[0], -1);
    EXPECT_EQ(damage.condition[2], 7);
    EXPECT_TRUE(damage.wrecked);
    EXPECT_EQ(parse_command("vehicle-model 3 0xABCDEF0123456789").model_key, 0xABCDEF0123456789u);
    // Only the one space after the word is taken away; the rest of the text is kept as typed, with
    // its second space in front.
    EXPECT_EQ(parse_command("say  two  spaces").text, " two  spaces");
}

class GameplayTest : public ::testing::Test {
protected:
    // Sets up two open accounts and one that needs a join token. The token list holds the SHA-256
    // digest of the token and not the token itself. Control tokens come from a plain counter, so
    // the first one granted is 1001 and the tests can name it.
    GameplayTest()
        : accounts(AccountStore::parse("demo open\nbob open\nalice token\n",
                                       sha256_hex("ravo:alice-token") + " alice\n")),
          world(20, 99),
          gameplay(accounts, world, [this] { return ++tokens; }) {
        // The vehicles are made before the avatars, which is why the tests can call them 1 and 2.
        world.populate(0, 2);  // vehicles 1 and 2
        for (PlayerRecord* p : {&first, &second}) {
            p->player = p == &first ? 500 : 501;
            p->name = "guest-" + std::to_string(p->player);
            p->entity = world.add_avatar(p->player, p->name, true);
        }
        everyone = {&first, &second};
    }

    CommandReply run(PlayerRecord& p, const std::string& text) { return gameplay.command(p, text, everyone); }

    // The accounts, the world and the counter are declared before gameplay, which is built from
    // them; members are initialised in this order.
    AccountStore accounts;
    World world;
    std::uint64_t tokens = 1000;
    Gameplay gameplay;
    PlayerRecord first;
    PlayerRecord second;
    PlayerList everyone;
};

TEST_F(GameplayTest, LoginRenamesTheAvatarOnce) {
    // A refused login leaves the player free to try again, as the next line does.
    EXPECT_EQ(gameplay.login(first, "nobody", everyone).failure, login_failure::refused);
    const CommandReply ok = gameplay.login(first, "demo", everyone);
    EXPECT_EQ(ok.failure, 0u);
    EXPECT_EQ(ok.text, "welcome demo");
    EXPECT_EQ(world.find(first.entity)->tag, "demo");
    // Bob is a valid open account, so the refusal comes from the player being logged in already.
    // For the second player below it is the account that is taken.
    EXPECT_EQ(gameplay.login(first, "bob", everyone).failure, login_failure::already_logged_in);
    EXPECT_EQ(gameplay.login(second, "demo", everyone).failure, login_failure::account_in_use);
}

TEST_F(GameplayTest, JoinTokensOnlyOverTls) {
    const CommandReply plain = gameplay.login(first, "ravo:alice-token", everyone);
    EXPECT_EQ(plain.failure, login_failure::token_needs_tls);
    EXPECT_EQ(plain.text, "join tokens are accepted only over TLS");
    // Only the connection changes between the two attempts. The first refusal did not use up the
    // token, and the account name comes from the token's entry.
    first.secure = true;
    EXPECT_EQ(gameplay.login(first, "ravo:alice-token", everyone).text, "welcome alice");
}

TEST_F(GameplayTest, PingAsksForReportsAndRecordsThem) {
    const CommandReply pong = run(first, "ping");
    EXPECT_EQ(pong.failure, 0u);
    EXPECT_NE(pong.text.find("\"ping_report\":true"), std::string::npos);
    // A bare ping only asks the client to measure; the time is recorded when the client sends ping
    // with a number.
    EXPECT_FALSE(first.has_rtt);
    EXPECT_EQ(run(first, "ping 42").failure, 0u);
    EXPECT_TRUE(first.has_rtt);
    EXPECT_EQ(first.rtt_ms, 42u);
    // Players are listed in the order of the player list, and the time is shown only for those who
    // have reported one.
    EXPECT_EQ(run(first, "who").text, "2 players: guest-500 (rtt 42 ms), guest-501");
}

TEST_F(GameplayTest, UnknownAndMalformedCommands) {
    const CommandReply unknown = run(first, "dance");
    EXPECT_EQ(unknown.failure, command_failure::unknown_command);
    EXPECT_EQ(unknown.text, "unknown command");
    // The first player is not logged in here, yet bad arguments are answered with the usage. The
    // missing login shows only once the command is well formed, as with the say below.
    const CommandReply usage = run(first, "vehicle-take x");
    EXPECT_EQ(usage.failure, command_failure::usage);
    EXPECT_EQ(usage.text, "usage: vehicle-take ENTITY");
    EXPECT_EQ(run(first, "say hi").failure, command_failure::login_required);
}

TEST_F(GameplayTest, SayMakesANotice) {
    gameplay.login(first, "demo", everyone);
    const CommandReply said = run(first, "say hello there");
    EXPECT_EQ(said.failure, 0u);
    EXPECT_EQ(said.notice, "demo: hello there");
    // With the word and its space the line has 4096 bytes. It is refused as a usage error and not
    // as invalid text.
    EXPECT_EQ(run(first, "say " + std::string(4092, 'x')).failure, command_failure::usage);
}

TEST_F(GameplayTest, SayRelaysOnlyUtf8) {
    gameplay.login(first, "demo", everyone);
    EXPECT_EQ(run(first, "say gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80").notice,
              "demo: gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80");
    // In turn: a lead byte with nothing after it, a two-byte sequence cut short, an overlong form
    // and a surrogate. UTF-8 allows none of them, though a check of lead and continuation bytes
    // alone would pass the last two.
    for (const std::string bad : {"say caf\xE9", "say \xC3", "say \xC0\xAF", "say \xED\xA0\x80"}) {
        const CommandReply refused = run(first, bad);
        EXPECT_EQ(refused.failure, command_failure::invalid_text) << bad;
        EXPECT_EQ(refused.text, "message is not valid UTF-8");
        // An empty notice means there is nothing to relay to the others.
        EXPECT_TRUE(refused.notice.empty());
    }
}

TEST_F(GameplayTest, VehicleControlChangesHands) {
    gameplay.login(first, "demo", everyone);
    gameplay.login(second, "bob", everyone);
    const CommandReply taken = run(first, "vehicle-take 1");
    EXPECT_EQ(taken.failure, 0u);
    EXPECT_EQ(taken.event, "vehicle_control");
    EXPECT_EQ(world.find(1)->vehicle.controller, 500u);
    EXPECT_EQ(world.find(1)->vehicle.control_token, 1001u);
    EXPECT_EQ(run(first, "vehicle-take 1").text, "vehicle 1 is already yours");
    EXPECT_EQ(run(second, "vehicle-take 1").failure, command_failure::not_your_vehicle);
    EXPECT_EQ(run(second, "vehicle-release 1").failure, command_failure::not_your_vehicle);
    EXPECT_EQ(run(second, "vehicle-take 99").failure, command_failure::no_such_vehicle);
    EXPECT_EQ(run(second, "vehicle-take " + std::to_string(first.entity)).failure,
              command_failure::no_such_vehicle);  // an avatar is not a vehicle
    EXPECT_EQ(run(first, "vehicle-release 1").text, "vehicle 1 released");
    EXPECT_EQ(world.find(1)->vehicle.control_token, 0u);
    EXPECT_EQ(run(second, "vehicle-take 1").failure, 0u);
    // The number also shows that neither the repeated take nor the refused ones drew a token;
    // otherwise it would be above 1002.
    EXPECT_EQ(world.find(1)->vehicle.control_token, 1002u);  // a fresh token per grant
}

TEST_F(GameplayTest, VehicleReportsFromTheDriverOnly) {
    gameplay.login(first, "demo", everyone);
    gameplay.login(second, "bob", everyone);
    // The key is the right one for this vehicle, so the refusal is for not driving it. Once the
    // vehicle is taken, a wrong key gives a different failure.
    EXPECT_EQ(run(first, "vehicle-model 1 0x0000000000001001").failure, command_failure::not_your_vehicle);
    run(first, "vehicle-take 1");
    EXPECT_EQ(run(first, "vehicle-model 1 0x0000000000001002").failure, command_failure::model_mismatch);
    const CommandReply model = run(first, "vehicle-model 1 0x0000000000001001");
    EXPECT_EQ(model.text, "vehicle-model 1 recorded");
    EXPECT_EQ(model.action, "model");
    EXPECT_EQ(run(second, "vehicle-damage 1 900 1000 1000").failure, command_failure::not_your_vehicle);
    EXPECT_EQ(run(first, "vehicle-damage 1 900 1000 1000").text, "vehicle-damage 1 recorded");
    EXPECT_EQ(world.find(1)->vehicle.condition[0], 900);
    // Reporting a wreck ends the vehicle's current life: it comes back as generation 2, without a
    // driver and with its condition at 1000 again, whatever the report said.
    const CommandReply wrecked = run(first, "vehicle-damage 1 0 0 0 wrecked");
    EXPECT_EQ(wrecked.action, "wrecked");
    const Entity* v = world.find(1);
    EXPECT_EQ(v->generation, 2u);
    EXPECT_EQ(v->vehicle.spawn_generation, 2u);
    EXPECT_EQ(v->vehicle.controller, 0u);
    EXPECT_EQ(v->vehicle.condition[0], 1000);
}

} // namespace
} // namespace ravo::server
