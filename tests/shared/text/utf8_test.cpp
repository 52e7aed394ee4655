#include <gtest/gtest.h>

#include <string>

#include "shared/text/utf8.hpp"

namespace ravo {
namespace {

TEST(Utf8, WellFormedAndIllFormedSequences) {
    struct Case {
        std::string text;
        bool valid;
        std::string repaired;  // each ill-formed byte as U+FFFD
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii \x01\x7F", true, "plain ascii \x01\x7F"},
        {"\xC3\xA9", true, "\xC3\xA9"},                      // U+00E9
        {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},              // U+20AC
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},      // U+1F600
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},      // U+10FFFF, the last one
        {"\xE9", false, r},                                  // Latin-1
        {"\x80", false, r},                                  // stray continuation
        {"a\xC3", false, "a" + r},                           // truncated at the end
        {"\xE2\x82" "x", false, r + r + "x"},                // truncated inside
        {"\xC0\xAF", false, r + r},                          // overlong '/'
        {"\xE0\x9F\xBF", false, r + r + r},                  // overlong three-byte form
        {"\xED\xA0\x80", false, r + r + r},                  // surrogate U+D800
        {"\xF4\x90\x80\x80", false, r + r + r + r},          // above U+10FFFF
        {"\xF5\x80\x80\x80", false, r + r + r + r},
        {"\xFF", false, r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
        std::string repaired;
        append_valid_utf8(repaired, c.text);
        EXPECT_EQ(repaired, c.repaired) << testing::PrintToString(c.text);
        EXPECT_TRUE(is_valid_utf8(repaired));
    }
}

} // namespace
} // namespace ravo
