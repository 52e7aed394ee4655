#include "client/world/make_adapter.hpp"

namespace ravo {

std::unique_ptr<MarkerAdapter> make_adapter(bool limited, bool walking, bool gait) {
    return std::make_unique<MarkerAdapter>(limited, walking, gait);
}

} // namespace ravo
