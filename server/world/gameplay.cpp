/*
 * Carries out logins and text commands for one player at a time and returns a CommandReply for the
 * caller to act on. A command line is parsed first, then answered directly if it needs no login,
 * and otherwise passed on only when the player's account is set, which login does. Vehicle
 * commands read and change the shared World, while the player's own state stays in the
 * PlayerRecord. Refusals come back as a non-zero failure code with a text, not as exceptions.
 */
#include "server/world/gameplay.hpp"

#include <algorithm>

#include "shared/text/utf8.hpp"
#include "server/world/command_parser.hpp"
#include "shared/protocol/message/limits.hpp"

namespace ravo::server {
namespace {

// Leaves notice, event and action empty, so a refusal announces nothing to other players and gives
// the event log nothing.
CommandReply fail(std::uint64_t failure, std::string text) {
    CommandReply reply;
    reply.failure = failure;
    reply.text = std::move(text);
    return reply;
}

CommandReply ok(std::string text) {
    CommandReply reply;
    reply.text = std::move(text);
    return reply;
}

std::string vehicle_name(std::uint64_t entity) {
    return "vehicle " + std::to_string(entity);
}

} // namespace

// The account store and the world are held by reference, so both must outlive this object.
Gameplay::Gameplay(const AccountStore& accounts, World& world, TokenSource tokens)
    : accounts_(accounts), world_(world), tokens_(std::move(tokens)) {}

// Works through its refusals first and writes to the player and the world only after the last of
// them, so a failed login changes neither and can be tried again.
CommandReply Gameplay::login(PlayerRecord& player, std::string_view text, const PlayerList& everyone) {
    if (!player.account.empty()) {
        return fail(login_failure::already_logged_in, "already logged in");
    }
    // The connection's TLS state goes into the check, because a join token is refused on a plain
    // connection.
    const LoginCheck check = accounts_.check(text, player.secure);
    switch (check.failure) {
    case 0:
        break;
    case login_failure::malformed:
        return fail(check.failure, "malformed login");
    case login_failure::token_needs_tls:
        return fail(check.failure, "join tokens are accepted only over TLS");
    default:
        return fail(check.failure, "login refused");
    }
    // An account may be held by one connected player at a time. The player's own record may be in
    // the list and is skipped by address.
    for (const PlayerRecord* other : everyone) {
        if (other != &player && other->account == check.account) {
            return fail(login_failure::account_in_use, "account already in use");
        }
    }
    player.account = check.account;
    player.name = check.account;
    // Entity records take the tag from the entity, not from the PlayerRecord, so the new name has
    // to be copied into the world as well.
    world_.set_tag(player.entity, player.name);
    return ok("welcome " + player.name);
}

// Two switches split the commands around the login check: ping and who return from the first, and
// the rest fall through its default to the check and the second.
CommandReply Gameplay::command(PlayerRecord& player, std::string_view text, const PlayerList& everyone) {
    const ParsedCommand command = parse_command(text);
    if (command.kind == CommandKind::unknown) {
        return fail(command_failure::unknown_command, "unknown command");
    }
    if (command.usage_error) {
        return fail(command_failure::usage, "usage: " + command.usage);
    }
    switch (command.kind) {
    case CommandKind::ping:
        // A bare "ping" keeps the round trip reported earlier, which "who" goes on showing.
        if (command.has_rtt) {
            player.has_rtt = true;
            player.rtt_ms = command.rtt_ms;
        }
        return ok("{\"tick\":" + std::to_string(world_.tick()) + ",\"ping_report\":true}");
    case CommandKind::who: {
        // The caller's list is const, so a copy is sorted. Ordering by player id makes the answer
        // independent of the order of the list.
        PlayerList sorted = everyone;
        std::sort(sorted.begin(), sorted.end(),
                  [](const PlayerRecord* a, const PlayerRecord* b) { return a->player < b->player; });
        // Two players, one of whom has reported a round trip, give for example "2 players: ann
        // (rtt 40 ms), guest-7".
        std::string out = std::to_string(sorted.size()) + (sorted.size() == 1 ? " player" : " players");
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            out += i == 0 ? ": " : ", ";
            out += sorted[i]->name;
            if (sorted[i]->has_rtt) {
                out += " (rtt " + std::to_string(sorted[i]->rtt_ms) + " ms)";
            }
        }
        // A long list is cut to the text limit instead of being refused.
        if (out.size() > max_text_size) {
            out.resize(max_text_size);
        }
        return ok(out);
    }
    default:
        break;
    }
    if (player.account.empty()) {
        return fail(command_failure::login_required, "login required");
    }
    switch (command.kind) {
    case CommandKind::say: {
        if (!is_valid_utf8(command.text)) {
            return fail(command_failure::invalid_text, "message is not valid UTF-8");
        }
        // The limit applies to the whole notice, in bytes, so the name and separator count too:
        // "hi" from ann takes 7 bytes.
        std::string notice = player.name + ": " + command.text;
        if (notice.size() > max_text_size) {
            return fail(command_failure::usage, "message too long");
        }
        CommandReply reply = ok("said");
        // The sender's own result is just "said"; the message itself travels in the notice.
        reply.notice = std::move(notice);
        return reply;
    }
    case CommandKind::vehicle_take: {
        CommandReply reply;
        // A token is drawn only for a vehicle that is free to take.
        const Entity* vehicle = world_.find(command.entity);
        const bool free = vehicle != nullptr && vehicle->kind == EntityKind::vehicle &&
                          vehicle->vehicle.controller == 0;
        // The call is made even when the vehicle isn't free, with token 0, because its outcome
        // tells apart a vehicle already held, one that is busy and an id that is no vehicle.
        switch (world_.take_vehicle(command.entity, player.player, free ? tokens_() : 0)) {
        case TakeOutcome::taken:
            reply = ok(vehicle_name(command.entity) + " taken");
            reply.event = "vehicle_control";
            reply.action = "take";
            reply.entity = command.entity;
            return reply;
        case TakeOutcome::already_yours:
            // Control doesn't change here, so no event is set for the log.
            return ok(vehicle_name(command.entity) + " is already yours");
        case TakeOutcome::busy:
            return fail(command_failure::not_your_vehicle,
                        vehicle_name(command.entity) + " is driven by another player");
        case TakeOutcome::not_a_vehicle:
            return fail(command_failure::no_such_vehicle, "no " + vehicle_name(command.entity));
        }
        break;
    }
    case CommandKind::vehicle_release: {
        switch (world_.release_vehicle(command.entity, player.player)) {
        case ReleaseOutcome::released: {
            CommandReply reply = ok(vehicle_name(command.entity) + " released");
            reply.event = "vehicle_control";
            reply.action = "release";
            reply.entity = command.entity;
            return reply;
        }
        case ReleaseOutcome::not_yours:
            return fail(command_failure::not_your_vehicle, vehicle_name(command.entity) + " is not yours");
        case ReleaseOutcome::not_a_vehicle:
            return fail(command_failure::no_such_vehicle, "no " + vehicle_name(command.entity));
        }
        break;
    }
    case CommandKind::vehicle_model:
    case CommandKind::vehicle_damage:
        return vehicle_report(player, command);
    default:
        break;
    }
    // Reached when an outcome matches no case of the inner switches above.
    return fail(command_failure::unknown_command, "unknown command");
}

// Handles both driver reports. The shared checks come first: the id must name a vehicle, and the
// reporting player must be its controller.
CommandReply Gameplay::vehicle_report(PlayerRecord& player, const ParsedCommand& command) {
    Entity* e = world_.find(command.entity);
    if (e == nullptr || e->kind != EntityKind::vehicle) {
        return fail(command_failure::no_such_vehicle, "no " + vehicle_name(command.entity));
    }
    // Controller 0 means free, so a player with a non-zero id has to take the vehicle before
    // reporting on it.
    if (e->vehicle.controller != player.player) {
        return fail(command_failure::not_your_vehicle, vehicle_name(command.entity) + " is not yours");
    }
    CommandReply reply;
    reply.event = "vehicle_report";
    reply.entity = command.entity;
    if (command.kind == CommandKind::vehicle_model) {
        // The key is compared with the world's own before it is stored, so a mismatch leaves
        // reported_model as it was.
        if (command.model_key != e->vehicle.model_key) {
            return fail(command_failure::model_mismatch, "model key mismatch");
        }
        e->vehicle.reported_model = command.model_key;
        reply.text = "vehicle-model " + std::to_string(command.entity) + " recorded";
        reply.action = "model";
        return reply;
    }
    // Stored before the wrecked branch, so that the report can't overwrite anything the respawn
    // sets. The entity pointer isn't used again after the respawn.
    std::copy(std::begin(command.condition), std::end(command.condition), std::begin(e->vehicle.condition));
    if (command.wrecked) {
        world_.respawn_vehicle(command.entity);
        reply.text = vehicle_name(command.entity) + " wrecked and respawned";
        reply.action = "wrecked";
        return reply;
    }
    reply.text = "vehicle-damage " + std::to_string(command.entity) + " recorded";
    reply.action = "damage";
    return reply;
}

} // namespace ravo::server
