#include "shared/platform/standard_descriptors.hpp"

namespace ravo {

// Windows hands out socket and file handles apart from the numbers of the
// standard streams, so a closed one cannot be taken over.
void open_missing_standard_descriptors() {}

} // namespace ravo
