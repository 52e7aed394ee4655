/*
 * Recognises a content hash by its length, then by each character; uppercase "A" fails, as does
 * empty text.
 */
#include "shared/protocol/message/content_hash.hpp"

#include "shared/protocol/message/limits.hpp"

namespace ravo {

bool is_content_hash(std::string_view text) noexcept {
    if (text.size() != content_hash_size) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

} // namespace ravo
