#include "server/world/view_records.hpp"

#include "shared/protocol/wire/byte_order.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/capability.hpp"

namespace ravo::server {
namespace {

// An EntityUpdate is its type byte, then the session (u64, little-endian).
constexpr std::size_t session_offset = 1;

std::size_t variant_of(const RecordAudience& audience) {
    const std::uint64_t g = audience.granted;
    return (has_capability(g, Capability::SharedWorldFrame) ? 1u : 0u) | (has_capability(g, Capability::PlayerTags) ? 2u : 0u) |
           (has_capability(g, Capability::Jumps) ? 4u : 0u);
}

bool carries_control(const Entity& entity, const RecordAudience& audience) {
    return entity.kind == EntityKind::vehicle && audience.player != 0 &&
           entity.vehicle.controller == audience.player && entity.vehicle.control_token != 0;
}

} // namespace

void ViewRecords::begin(std::uint64_t tick, std::uint64_t world_revision, std::size_t entities) {
    tick_ = tick;
    revision_ = world_revision;
    ++stamp_;
    if (slots_.size() < entities) {
        slots_.resize(entities);
    }
}

void ViewRecords::update(std::size_t slot, const Entity& entity, const RecordAudience& audience,
                         std::uint64_t tick, std::string& out) {
    if (carries_control(entity, audience) || slot >= slots_.size()) {
        make_entity_record(scratch_, MessageType::EntityUpdate, entity, audience, tick);
        out.clear();
        encode_record(scratch_, out);
        return;
    }
    Slot& kept = slots_[slot];
    if (kept.stamp != stamp_) {
        kept.stamp = stamp_;
        kept.encoded = 0;
    }
    const std::size_t v = variant_of(audience);
    if ((kept.encoded & (1u << v)) == 0) {
        RecordAudience shared = audience;
        shared.session = 0;
        make_entity_record(scratch_, MessageType::EntityUpdate, entity, shared, tick);
        kept.bytes[v].clear();
        encode_record(scratch_, kept.bytes[v]);
        kept.encoded = static_cast<std::uint8_t>(kept.encoded | (1u << v));
    }
    out.assign(kept.bytes[v]);
    store_little_endian<std::uint64_t>(out.data() + session_offset, audience.session);
}

} // namespace ravo::server
