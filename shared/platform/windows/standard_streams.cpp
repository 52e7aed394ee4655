/*
 * Switches all three standard streams, error included, to untranslated bytes through their C
 * runtime descriptors.
 */
#include "shared/platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace ravo {

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace ravo
