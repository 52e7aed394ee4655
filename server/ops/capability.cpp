/*
 * Translates capability bits to names and back by scanning one shared table, so a bit without an
 * entry has no name and can be neither parsed nor listed.
 */
#include "server/ops/capability.hpp"

#include <array>
#include <stdexcept>

namespace ravo::server {
namespace {

struct NamedCapability {
    std::uint64_t bit;
    std::string_view name;
};

// capability_list() writes names in this order, so entries must stay in ascending bit order.
constexpr std::array<NamedCapability, 11> capability_names{{
    {capability_bit(Capability::Marker), "marker"},
    {capability_bit(Capability::Gameplay), "gameplay"},
    {capability_bit(Capability::SharedWorldFrame), "shared-world"},
    {capability_bit(Capability::PlayerTags), "player-tags"},
    {capability_bit(Capability::Jumps), "jumps"},
    {capability_bit(Capability::WorldReadiness), "world-readiness"},
    {capability_bit(Capability::Vehicles), "vehicles"},
    {capability_bit(Capability::VerifiedSpawn), "verified-spawn"},
    {capability_bit(Capability::Voice), "voice"},
    {capability_bit(Capability::Content), "content"},
    {capability_bit(Capability::AccountLogin), "account-login"},
}};

} // namespace

std::string_view capability_name(std::uint64_t bit) {
    for (const auto& entry : capability_names) {
        // Compares the whole value, so a mask with two bits set gets an empty name.
        if (entry.bit == bit) {
            return entry.name;
        }
    }
    return {};
}

std::uint64_t parse_capability_list(std::string_view text) {
    std::uint64_t bits = 0;
    std::size_t start = 0;
    // The <= lets an empty last item be seen: in "jumps," start becomes 6, equal to the size, and
    // the empty item throws, as does an empty text. Without a trailing comma start ends one past
    // the size and the loop stops.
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
    for (const auto& entry : capability_names) {
        // Bits without an entry are left out silently.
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
