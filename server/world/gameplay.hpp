#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/ops/account_store.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// Failure codes of a command's Result (0 is success).
namespace command_failure {
inline constexpr std::uint64_t unknown_command = 1;
inline constexpr std::uint64_t usage = 2;           // known word, wrong arguments
inline constexpr std::uint64_t no_such_vehicle = 3;
inline constexpr std::uint64_t not_your_vehicle = 4; // driven by someone else, or not by you
inline constexpr std::uint64_t login_required = 5;
inline constexpr std::uint64_t model_mismatch = 6;   // reported model key differs
inline constexpr std::uint64_t invalid_text = 7;     // text for other players that is not UTF-8
} // namespace command_failure

// The gameplay side of one connected player.
struct PlayerRecord {
    std::uint64_t connection = 0;
    std::uint64_t player = 0;
    std::uint64_t entity = 0;
    std::string name;          // the tag others see ("guest-N" until login)
    std::string account;       // empty until a login succeeded
    bool secure = false;       // the connection runs TLS
    bool has_rtt = false;
    std::uint32_t rtt_ms = 0;  // the round trip the client reported with "ping N"
};

// What a login or command produced.
struct CommandReply {
    std::uint64_t failure = 0;
    std::string text;          // the Result's text
    std::string notice;        // non-empty: a Notice for every active player
    // For the event log: "vehicle_control" (take/release) or "vehicle_report".
    std::string event;
    std::string action;        // "take", "release", "model", "damage", "wrecked"
    std::uint64_t entity = 0;
};

using PlayerList = std::vector<const PlayerRecord*>;

// Logins against the account store and the text commands: "ping", "ping N",
// "who", "say TEXT", "vehicle-take E", "vehicle-release E", and the
// reports "vehicle-model E 0xKEY" and "vehicle-damage E A B C [wrecked]".
// All but "ping" and "who" need a successful login.
class Gameplay {
public:
    using TokenSource = std::function<std::uint64_t()>;

    Gameplay(const AccountStore& accounts, World& world, TokenSource tokens);

    CommandReply login(PlayerRecord& player, std::string_view text, const PlayerList& everyone);
    CommandReply command(PlayerRecord& player, std::string_view text, const PlayerList& everyone);

private:
    CommandReply vehicle_report(PlayerRecord& player, const struct ParsedCommand& command);

    const AccountStore& accounts_;
    World& world_;
    TokenSource tokens_;
};

} // namespace ravo::server
