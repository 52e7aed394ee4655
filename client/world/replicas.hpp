#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "client/world/adapter.hpp"
#include "client/world/marker_handle.hpp"
#include "client/world/replica.hpp"
#include "client/world/replica_table.hpp"
#include "client/world/world_listener.hpp"
#include "shared/protocol/entity_record.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The store of the other entities of the shared world, shown as markers in
// the adapter's world at the render tick. It is the adapter's world
// listener for its whole life.
class Replicas final : public WorldListener {
public:
    static constexpr std::size_t max_replicas = 32;
    static constexpr std::size_t max_retired = 256;

    // Attaches itself as the adapter's listener; fails with std::logic_error
    // "world listener already attached" when there is one already. With
    // `rendered` false nobody calls render: each replica keeps its newest
    // sample only, which is all an update compares against.
    Replicas(Adapter& adapter, std::uint64_t session, bool rendered = true);
    // Detaches, then removes every replica's marker.
    ~Replicas();
    Replicas(const Replicas&) = delete;
    Replicas& operator=(const Replicas&) = delete;

    // One EntityEnter, EntityUpdate, EntityRetireA or EntityRetireB; other
    // types and other sessions are ignored.
    void apply(const Message& message);
    // Same, for an entity record decoded straight into its fields.
    void apply(const EntityRecord& record);
    // Moves every marker to its pose at render tick `tick`.
    void render(double tick);
    // Asks the cache for the replicas ahead of a batch of records.
    void prefetch() const noexcept { entries_.prefetch(); }
    // What prefetch() reads first (the table's index): for a caller that
    // looks a few sessions ahead.
    void prefetch_index() const noexcept { entries_.prefetch_index(); }

    void on_world(std::int32_t available, std::uint64_t world) override;

    // In ascending entity order.
    const ReplicaTable& entries() const { return entries_; }
    std::uint64_t session() const { return session_; }
    std::uint64_t world() const { return world_; }
    std::uint64_t retire_tick() const { return retire_tick_; }
    const std::map<std::uint64_t, std::uint64_t>& retired() const { return retired_; }

private:
    // `Record` is Message or EntityRecord.
    template <typename Record> void apply_record(const Record& message);
    template <typename Record> void enter(const Record& message);
    template <typename Record> void retire(const Record& message, Replica& replica);
    template <typename Record> void update(const Record& message, Replica& replica);
    void spawn(std::uint64_t entity, Replica& replica, const Pose& pose);

    Adapter* adapter_;
    std::uint64_t session_;
    std::uint64_t world_;
    std::uint64_t retire_tick_ = 0;
    std::map<std::uint64_t, std::uint64_t> retired_;
    ReplicaTable entries_;
};

} // namespace ravo
