// The printable-byte test of player tags and compatibility texts, which
// checks eight bytes at a time, against a byte-by-byte reference.

#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/extensions/extension_rules.hpp"

namespace ravo {
namespace {

// The plain reference accepts bytes from 0x20 (space) to 0x7E (tilde) and gives true for an empty
// text.
bool printable_one_by_one(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

TEST(AllPrintable, EveryByteValueAtEveryPositionOfShortAndLongTexts) {
    // The sizes lie on and around multiples of eight, so that texts shorter than a block, whole
    // blocks and blocks with a remainder are all tried.
    for (const std::size_t size : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 256u}) {
        // With 9 bytes the positions are 0, 4 and 8: two inside the first block of eight and one
        // in the single byte after it.
        for (const std::size_t position : {std::size_t{0}, size / 2, size - 1}) {
            for (int value = 0; value < 256; ++value) {
                std::string text(size, 'a');
                text[position] = static_cast<char>(value);
                SCOPED_TRACE(testing::Message() << size << " bytes, " << value << " at " << position);
                EXPECT_EQ(extension_rules::all_printable(text), printable_one_by_one(text));
            }
        }
    }
    EXPECT_TRUE(extension_rules::all_printable(""));
    // These sixteen bytes fill two blocks with just the lowest and highest bytes allowed, which
    // would expose a bound that is off by one.
    EXPECT_TRUE(extension_rules::all_printable(" ~ ~ ~ ~ ~ ~ ~ ~"));
}

TEST(PlayerTagValid, SizeSpacesAndPrintableBytes) {
    EXPECT_TRUE(extension_rules::player_tag_valid("ab"));
    EXPECT_TRUE(extension_rules::player_tag_valid(std::string(32, 'p')));
    // A space may stand inside a tag but not at either end, as the later cases show.
    EXPECT_TRUE(extension_rules::player_tag_valid("a b"));
    EXPECT_FALSE(extension_rules::player_tag_valid(""));
    EXPECT_FALSE(extension_rules::player_tag_valid(std::string(33, 'p')));
    EXPECT_FALSE(extension_rules::player_tag_valid(" ab"));
    EXPECT_FALSE(extension_rules::player_tag_valid("ab "));
    // The literal is split because a hex escape takes as many hex digits as follow, and the "e" of
    // "en" would otherwise become part of it.
    EXPECT_FALSE(extension_rules::player_tag_valid("Player_Fift\x7F" "en"));
    EXPECT_FALSE(extension_rules::player_tag_valid("Player_Fifteen\x80"));
}

} // namespace
} // namespace ravo
