/*
 * Turns an adapter name into a kind, and a kind into the constructor switches of the one
 * MarkerAdapter class.
 */
#include "client/world/make_adapter.hpp"

namespace ravo {

std::optional<AdapterKind> adapter_kind_named(std::string_view name) {
    if (name == "marker") return AdapterKind::Marker;
    if (name == "limited") return AdapterKind::Limited;
    if (name == "walking-marker") return AdapterKind::WalkingMarker;
    if (name == "gait-marker") return AdapterKind::GaitMarker;
    return std::nullopt;
}

std::unique_ptr<MarkerAdapter> make_adapter(AdapterKind kind) {
    // Marker matches none of these tests, so its switches are all false.
    return std::make_unique<MarkerAdapter>(kind == AdapterKind::Limited,
                                           kind == AdapterKind::WalkingMarker,
                                           kind == AdapterKind::GaitMarker);
}

} // namespace ravo
