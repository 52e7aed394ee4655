/*
 * Produces the encoded EntityUpdate bytes for each viewer while encoding as little as possible.
 * The first shared request for a slot and variant after begin encodes and stores the record, and
 * later requests return the stored bytes. begin has to come before a tick's requests, since it
 * sets the slot bound and outdates what was stored.
 */
#include "server/world/view_records.hpp"

#include <cstring>

#include "shared/protocol/wire/byte_order.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/capability.hpp"

namespace ravo::server {
namespace {

// One bit per capability gives an index from 0 to 7 into slots_: shared frame and jumps without
// tags is 1 + 4 = 5.
std::size_t variant_of(const RecordAudience& audience) {
    const std::uint64_t g = audience.granted;
    return (has_capability(g, Capability::SharedWorldFrame) ? 1u : 0u) | (has_capability(g, Capability::PlayerTags) ? 2u : 0u) |
           (has_capability(g, Capability::Jumps) ? 4u : 0u);
}

// A parked vehicle has controller 0, so the test for a non-zero player keeps an audience without a
// player from matching it.
bool carries_control(const Entity& entity, const RecordAudience& audience) {
    return entity.kind == EntityKind::vehicle && audience.player != 0 &&
           entity.vehicle.controller == audience.player && entity.vehicle.control_token != 0;
}

} // namespace

void ViewRecords::begin(std::uint64_t tick, std::uint64_t world_revision, std::size_t entities) {
    if (tick != tick_) {
        chunk_ = 0;
        used_ = 0;
    }
    tick_ = tick;
    revision_ = world_revision;
    // Outdates every slot at once without touching them. Slots start at stamp 0, which the first
    // begin already leaves behind.
    ++stamp_;
    bound_ = entities;
}

std::string_view ViewRecords::keep(std::string_view record) {
    // A record is never split: with 65,500 of 65,536 bytes used, a 100-byte record leaves the tail
    // empty and moves to the next chunk.
    while (chunk_ < chunks_.size() && used_ + record.size() > chunks_[chunk_].size()) {
        ++chunk_;
        used_ = 0;
    }
    if (chunk_ == chunks_.size()) {
        chunks_.emplace_back(record.size() > chunk_size ? record.size() : chunk_size, '\0');
        used_ = 0;
    }
    char* at = chunks_[chunk_].data() + used_;
    std::memcpy(at, record.data(), record.size());
    used_ += record.size();
    return std::string_view(at, record.size());
}

std::string_view ViewRecords::shared_update(std::size_t slot, const Entity& entity, const RecordAudience& audience,
                                            std::uint64_t tick, std::string& own) {
    return shared_update(slot, entity, audience, tick, carries_control(entity, audience), own);
}

std::string_view ViewRecords::shared_update(std::size_t slot, const Entity& entity, const RecordAudience& audience,
                                            std::uint64_t tick, bool alone, std::string& own) {
    if (alone || slot >= bound_) {
        make_entity_record(scratch_, MessageType::EntityUpdate, entity, audience, tick);
        own.clear();
        encode_record(scratch_, own);
        return {};
    }
    std::vector<Slot>& slots = slots_[variant_of(audience)];
    if (slots.size() < bound_) {
        slots.resize(bound_);
    }
    Slot& kept = slots[slot];
    if (kept.stamp != stamp_) {
        RecordAudience shared = audience;
        shared.session = 0;
        make_entity_record(scratch_, MessageType::EntityUpdate, entity, shared, tick);
        encoded_.clear();
        encode_record(scratch_, encoded_);
        kept.bytes = keep(encoded_);
        kept.stamp = stamp_;
    }
    return kept.bytes;
}

void ViewRecords::update(std::size_t slot, const Entity& entity, const RecordAudience& audience,
                         std::uint64_t tick, std::string& out) {
    const std::string_view shared = shared_update(slot, entity, audience, tick, out);
    if (shared.empty()) {
        return;
    }
    out.assign(shared);
    // Offset 1 skips the type byte; the eight bytes written replace the shared session 0.
    store_little_endian<std::uint64_t>(out.data() + 1, audience.session);
}

} // namespace ravo::server
