#pragma once

#include <memory>

#include "client/world/marker_adapter.hpp"

namespace ravo {

// Builds the adapter of the run from the kind flags of the options
// ("limited", "walking-marker", "gait-marker"; none of them: "marker").
// The driver also uses the marker operations (unload_world, reload_world,
// markers), so the concrete type is handed out; it converts to
// std::unique_ptr<Adapter> where only the interface is wanted.
std::unique_ptr<MarkerAdapter> make_adapter(bool limited, bool walking, bool gait);

} // namespace ravo
