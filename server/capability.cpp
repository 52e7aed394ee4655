/*
 * Translates between capability bits and their names by scanning one shared table, so parsing and
 * printing accept and produce the same spellings.
 */
#include "server/capability.hpp"

#include <array>
#include <stdexcept>

namespace ravo::server {
namespace {

struct NamedCapability {
    std::uint64_t bit;
    std::string_view name;
};

// Entries stay in ascending bit order, since capability_list prints in table order.
constexpr std::array<NamedCapability, 11> capability_names{{
    {capability::marker, "marker"},
    {capability::gameplay, "gameplay"},
    {capability::shared_world_frame, "shared-world"},
    {capability::player_tags, "player-tags"},
    {capability::jumps, "jumps"},
    {capability::world_readiness, "world-readiness"},
    {capability::vehicles, "vehicles"},
    {capability::verified_spawn, "verified-spawn"},
    {capability::voice, "voice"},
    {capability::content, "content"},
    {capability::account_login, "account-login"},
}};

} // namespace

// Compares the whole value, so a combination such as 0x3 has no name.
std::string_view capability_name(std::uint64_t bit) {
    for (const auto& entry : capability_names) {
        if (entry.bit == bit) {
            return entry.name;
        }
    }
    return {};
}

std::uint64_t parse_capability_list(std::string_view text) {
    std::uint64_t bits = 0;
    std::size_t start = 0;
    // The <= lets an empty item at the end be seen: for "jumps," start reaches 6, the text's size,
    // and the empty item raises. Empty text raises likewise.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view item = text.substr(start, end - start);
        if (item.empty()) {
            throw std::runtime_error("empty capability name");
        }
        bool found = false;
        for (const auto& entry : capability_names) {
            if (entry.name == item) {
                bits |= entry.bit;
                found = true;
                break;
            }
        }
        if (!found) {
            throw std::runtime_error("unknown capability: " + std::string(item));
        }
        start = end + 1;
    }
    return bits;
}

std::string capability_list(std::uint64_t bits) {
    std::string out;
    // For 0x12 this gives "gameplay,jumps"; bits without a table entry are left out silently.
    for (const auto& entry : capability_names) {
        if ((bits & entry.bit) != 0) {
            if (!out.empty()) {
                out += ',';
            }
            out += entry.name;
        }
    }
    return out;
}

} // namespace ravo::server
