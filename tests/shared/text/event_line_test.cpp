// The event-line builder both programs write their JSON lines with, and the
// JSON escaping of its texts.

#include "shared/text/event_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "shared/text/json_escape.hpp"

namespace ravo {
namespace {

TEST(JsonEscapeTest, EscapesControlBytesQuoteAndBackslashOnly) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text / slash", "plain text / slash"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\t\n\r", "\\t\\n\\r"},
        {std::string("\x00", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x08\x0c", "\\u0008\\u000c"},
        {"\x1b", "\\u001b"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9 \xC3", "\xC3\xA9 \xC3"},
        {"\xff\x80", "\xff\x80"},
        {"a\"b\\c\td\x01" "e", "a\\\"b\\\\c\\td\\u0001e"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.escaped);
        EXPECT_EQ(json_escape(test.text), test.escaped);
    }
}

TEST(JsonEscapeTest, AppendKeepsWhatIsThere) {
    std::string out = "x=";
    append_json_escaped(out, "\"y\"");
    EXPECT_EQ(out, "x=\\\"y\\\"");
}

TEST(EventLineTest, FloatsAreWrittenWithSixSignificantDigits) {
    struct Case {
        double value;
        const char* written;
    };
    const Case cases[] = {
        {0.15f, "0.15"},        // a float widened exactly still reads 0.15
        {0.15, "0.15"},
        {-90.0f, "-90"},
        {0.5f, "0.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {100000.0, "100000"},
        {1234567.0f, "1.23457e+06"},
        {1234567.25, "1.23457e+06"},
        {123456.7, "123457"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e100, "1e+100"},
        {179.99999f, "180"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    EventLine line;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.written);
        line.begin("f");
        line.real("v", test.value);
        EXPECT_EQ(line.finish(), std::string(R"({"event":"f","v":)") + test.written + "}\n");
    }
}

TEST(EventLineTest, FloatsMatchPrintfG) {
    EventLine line;
    double value = 1e-7;
    for (int i = 0; i < 400; ++i, value *= -1.7371) {
        for (const double v : {value, static_cast<double>(static_cast<float>(value))}) {
            if (!std::isfinite(v)) {
                continue;  // float range exceeded
            }
            char expected[64];
            std::snprintf(expected, sizeof expected, "%g", v);
            line.begin("f");
            line.real("v", v);
            ASSERT_EQ(line.finish(), std::string(R"({"event":"f","v":)") + expected + "}\n");
        }
    }
}

TEST(EventLineTest, IntegerForms) {
    EventLine line;
    line.begin("n");
    line.number("u", 0);
    line.signed_number("s", std::numeric_limits<std::int64_t>::min());
    line.signed_number("p", 42);
    line.quoted_number("q", 18446744073709551615u);
    EXPECT_EQ(line.finish(),
              R"({"event":"n","u":0,"s":-9223372036854775808,"p":42,"q":"18446744073709551615"})"
              "\n");
}

TEST(EventLineTest, ChainedMembersAndEscapedText) {
    EventLine line("left");
    line.number("connection", 3).flag("secure", false).text("reason", "a\tb\x01\"\\\xC3");
    EXPECT_EQ(line.finish(),
              "{\"event\":\"left\",\"connection\":3,\"secure\":false,\"reason\":\"a\\tb\\u0001\\\"\\\\\xC3\"}\n");
}

} // namespace
} // namespace ravo
