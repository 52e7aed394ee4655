// UTF-8 and the UTF-16 of the Windows wide-character interfaces.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/platform/windows/utf16.hpp"

namespace ravo::platform {
namespace {

// The same text in both encodings; std::string and std::wstring carry their length, so a zero can
// stand inside.
struct Pair {
    std::wstring utf16;
    std::string utf8;
};

TEST(WindowsUtf16, ConvertsEveryPlaneBothWays) {
    const Pair pairs[] = {
        {L"", ""},
        {L"say d\u00e9", "say d\xC3\xA9"},
        {L"\u03bb\u20ac", "\xCE\xBB\xE2\x82\xAC"},                 // two and three bytes
        {L"\U0001F600", "\xF0\x9F\x98\x80"},                        // a surrogate pair
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},         // nothing stops at a zero
    };
    for (const Pair& pair : pairs) {
        // The UTF-8 text labels a failure with the pair it belongs to.
        SCOPED_TRACE(pair.utf8);
        EXPECT_EQ(utf8_from_utf16(pair.utf16), pair.utf8);
        EXPECT_EQ(utf16_from_utf8(pair.utf8), pair.utf16);
    }
}

TEST(WindowsUtf16, WhatCannotBeConvertedBecomesTheReplacementCharacter) {
    // 0xD800 is the first half of a surrogate pair with no second half, so it stands for no
    // character; U+FFFD takes its place as three UTF-8 bytes.
    EXPECT_EQ(utf8_from_utf16(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    // 0xE9 opens a three-byte UTF-8 sequence, but the text ends before the other two bytes.
    EXPECT_EQ(utf16_from_utf8("\xE9"), L"\uFFFD");
}

TEST(WindowsUtf16, ArgumentsAfterTheProgramNameInUtf8) {
    std::wstring name = L"ravo-client.exe";
    std::wstring option = L"--commands";
    std::wstring value = L"say d\u00e9";
    // The array has the shape wmain receives: the program name first and a null pointer after the
    // last argument. The count of 3 includes the name, so two strings come back.
    wchar_t* argv[] = {name.data(), option.data(), value.data(), nullptr};
    EXPECT_EQ(utf8_arguments(3, argv), (std::vector<std::string>{"--commands", "say d\xC3\xA9"}));
}

} // namespace
} // namespace ravo::platform
