/*
 * Packs eight bytes from OpenSSL's RAND_bytes into one integer, first byte highest, and draws
 * again on zero; a failed call or sixteen zeros in a row raise the same error.
 */
#include "server/ops/random_source.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace ravo::server {

std::uint64_t random_nonzero_u64() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[8];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            throw std::runtime_error("random generator failed");
        }
        std::uint64_t value = 0;
        for (unsigned char byte : bytes) {
            value = (value << 8) | byte;
        }
        if (value != 0) {
            return value;
        }
    }
    throw std::runtime_error("random generator failed");
}

} // namespace ravo::server
