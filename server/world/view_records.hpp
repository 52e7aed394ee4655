#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/world/entity_records.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// The EntityUpdate records of one tick. Viewers whose grants call for the
// same extensions get the same bytes but for their session, so each
// entity's update is encoded once per tick and kind of grant, with session
// 0, into one buffer of the tick; a viewer sends its own head (type byte
// and session) and the rest from there. An update that carries a
// vehicle's control token (for its driver only) is encoded on its own.
//
// The tick's buffer is only appended to while the tick lasts (a second
// begin within it, when the world changed, encodes anew behind what is
// there), so every range handed out stays valid until begin is called for
// another tick: by then whoever points at them must have let go.
class ViewRecords {
public:
    // An EntityUpdate is its type byte, then the session (u64,
    // little-endian), then what every viewer of one grant gets alike.
    static constexpr std::size_t head_size = 9;

    // Forgets the records kept: the next update of every entity is encoded
    // anew. `entities` bounds the slots used (the selector's copy size).
    // A new tick reuses the tick buffer.
    void begin(std::uint64_t tick, std::uint64_t world_revision, std::size_t entities);

    // The EntityUpdate of `entity` (slot `slot`, below the bound) at `tick`
    // for `audience`: the shared record with session 0 (valid as above),
    // or empty when this update is the viewer's alone, then written over
    // `own` with its session.
    std::string_view shared_update(std::size_t slot, const Entity& entity, const RecordAudience& audience,
                                   std::uint64_t tick, std::string& own);
    // The same, told by the caller whether the update is the viewer's alone
    // (it carries the control token of a vehicle the viewer drives), so
    // that `entity` is read only when its update is encoded.
    std::string_view shared_update(std::size_t slot, const Entity& entity, const RecordAudience& audience,
                                   std::uint64_t tick, bool alone, std::string& own);

    // Writes the EntityUpdate of `entity` for `audience` over `out`, the
    // session written in.
    void update(std::size_t slot, const Entity& entity, const RecordAudience& audience, std::uint64_t tick,
                std::string& out);

    // Whether begin was called for this tick and world state.
    bool current(std::uint64_t tick, std::uint64_t world_revision) const {
        return tick == tick_ && world_revision == revision_ && stamp_ != 0;
    }

private:
    static constexpr std::size_t variants = 8;  // shared world frame, player tags, jumps
    static constexpr std::size_t chunk_size = 64 * 1024;
    // One entity's update for one variant: a viewer reads one small slot.
    struct Slot {
        std::uint64_t stamp = 0;              // the stamp of the begin `bytes` was encoded under
        std::string_view bytes;               // session 0, in the tick buffer
    };

    // Copies `record` into the tick buffer; the copy never moves.
    std::string_view keep(std::string_view record);

    std::uint64_t tick_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t stamp_ = 0;
    std::size_t bound_ = 0;                   // slots below this are kept (see begin)
    std::vector<Slot> slots_[variants];       // by variant, then by slot
    // The tick buffer: chunks filled one after another, kept from tick to
    // tick (a record longer than a chunk gets a chunk of its own size).
    std::vector<std::string> chunks_;
    std::size_t chunk_ = 0;       // the chunk being filled
    std::size_t used_ = 0;        // its bytes in use
    Message scratch_;
    std::string encoded_;
};

} // namespace ravo::server
