#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "client/world/marker_adapter.hpp"

namespace ravo {

// The adapters a run may use.
enum class AdapterKind {
    Marker,        // "marker": the triangle-wave walk
    Limited,       // "limited": a world that shows nothing
    WalkingMarker, // "walking-marker": stride scale 0.15
    GaitMarker,    // "gait-marker": the gait schedule
};

// The kind of an --adapter name; nothing for a name it does not know.
std::optional<AdapterKind> adapter_kind_named(std::string_view name);

// Builds the adapter of the run, whose driver gives it the time (set_time).
// The driver also uses the marker operations (unload_world, reload_world,
// markers), so the concrete type is handed out; it converts to
// std::unique_ptr<Adapter> where only the interface is wanted.
std::unique_ptr<MarkerAdapter> make_adapter(AdapterKind kind);

} // namespace ravo
