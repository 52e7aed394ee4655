// Reading the client's event lines into the viewer's flat record.

#include <gtest/gtest.h>

#include <string>

#include "view/input/view_event.hpp"
#include "view/input/utf8_repair.hpp"

namespace ravo::view {
namespace {

// The lines also carry members the record has no use for, such as generation or frame, and these
// must not disturb the reading. One record serves for all the lines in turn.
TEST(EventLine, ReadsTheMembersOfEachEventTheMapUses) {
    ViewEvent e;
    ASSERT_EQ(parse_event_line(R"({"event":"remote","entity":3,"generation":1,"x":-0.0336291,"y":27.9999,"player_name":"bot-3","z":0,"frame":1,"heading":-90.2409})", e),
              LineStatus::event);
    EXPECT_EQ(e.kind, EventKind::remote);
    EXPECT_EQ(e.entity, 3u);
    EXPECT_DOUBLE_EQ(e.x, -0.0336291);
    EXPECT_DOUBLE_EQ(e.y, 27.9999);
    EXPECT_DOUBLE_EQ(e.heading, -90.2409);
    EXPECT_EQ(e.name, "bot-3");

    ASSERT_EQ(parse_event_line(R"({"event":"vehicle","entity":6,"spawn":"1","model_key":4097,"controlled":true,"bound":true,"x":-20,"y":-20,"z":0,"heading":0,"pitch":0,"roll":0,"speed":12.5,"samples":1,"latest_tick":7,"render_tick":3.02})", e),
              LineStatus::event);
    EXPECT_EQ(e.kind, EventKind::vehicle);
    EXPECT_EQ(e.entity, 6u);
    EXPECT_TRUE(e.controlled);
    EXPECT_DOUBLE_EQ(e.x, -20);
    EXPECT_DOUBLE_EQ(e.speed, 12.5);
    EXPECT_EQ(e.model_key, 4097u);

    ASSERT_EQ(parse_event_line(R"({"event":"rtt","ms":3,"smoothed_ms":2,"samples":1,"lost":0})", e),
              LineStatus::event);
    EXPECT_DOUBLE_EQ(e.ms, 3);
    EXPECT_DOUBLE_EQ(e.smoothed_ms, 2);

    ASSERT_EQ(parse_event_line(R"({"event":"rejected","reason":3,"detail":"host=a;allowed=b","text":"not admitted"})", e),
              LineStatus::event);
    // In this event "reason" is a number and goes to reason_code; in the leaving event below the
    // member of the same name is a string and goes to text.
    EXPECT_EQ(e.reason_code, 3u);
    EXPECT_EQ(e.detail, "host=a;allowed=b");
    EXPECT_EQ(e.text, "not admitted");

    ASSERT_EQ(parse_event_line(R"({"event":"leaving","reason":"signal"})", e), LineStatus::event);
    EXPECT_EQ(e.kind, EventKind::leaving);
    EXPECT_EQ(e.text, "signal");

    // The server's own members of a status reply may nest; only the outer ones count.
    ASSERT_EQ(parse_event_line(R"({"event":"status","players":4,"capacity":64,"ping_ms":1,"secure":false,"world":{"players":99,"x":[1,2]}})", e),
              LineStatus::event);
    EXPECT_EQ(e.players, 4u);
    EXPECT_EQ(e.capacity, 64u);
    EXPECT_DOUBLE_EQ(e.ms, 1);
    // The only x in this line is nested, so the field has to be 0. It also must not keep the -20
    // that the vehicle line left in the same record.
    EXPECT_DOUBLE_EQ(e.x, 0);
}

TEST(EventLine, EscapedTextsAreDecoded) {
    ViewEvent e;
    ASSERT_EQ(parse_event_line(R"({"event":"notice","text":"a\"b\\c\td\u0001\u00e9"})", e), LineStatus::event);
    EXPECT_EQ(e.text, "a\"b\\c\td\x01\xc3\xa9");
}

TEST(EventLine, BytesThatAreNotUtf8DoNotCostTheLine) {
    ViewEvent e;
    // The byte ff never occurs in UTF-8, and the last c3 lacks its second byte. Each becomes a
    // question mark, while the closing quote after the c3 must be left alone, or the line would no
    // longer be JSON.
    ASSERT_EQ(parse_event_line("{\"event\":\"notice\",\"text\":\"a\xff\xc3\xa9\xc3\"}", e), LineStatus::event);
    EXPECT_EQ(e.text, "a?\xc3\xa9?");
}

// Each byte that is not part of a valid sequence gets its own question mark, so the length does
// not change: the three bytes of a surrogate become three marks, not one.
TEST(Utf8Repair, KeepsSequencesAndReplacesEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82"},
        {"\x80x", "?x"},             // a stray continuation byte
        {"\xc0\xaf", "??"},          // an overlong '/'
        {"\xed\xa0\x80", "???"},     // a surrogate
        {"\xf4\x90\x80\x80", "????"}, // above U+10FFFF
        {"\xe2\x82", "??"},          // cut off
    };
    std::string out;
    for (const auto& [in, expected] : cases) {
        // The output string is reused, so each call has to replace what the previous one left.
        repair_utf8(in, out);
        EXPECT_EQ(out, expected);
    }
}

// The statuses build on each other. Text that is not a JSON object is not_json, an object without
// a known event name is unknown_event, and a known event with a member missing, of the wrong type
// or out of range is incomplete.
TEST(EventLine, LinesThatAreNotEventsAreToldApart) {
    struct Case {
        std::string line;
        LineStatus status;
    };
    // The largest 32-bit float is about 3.40282e38, so that value passes in both signs while
    // 3.5e38 does not. 1e39 and 1e308 still fit a double and are refused only as positions,
    // whereas 1e999 exceeds even a double and already fails as JSON.
    const Case cases[] = {
        {"", LineStatus::not_json},
        {"hello", LineStatus::not_json},
        {R"({"event":"remote","entity":1)", LineStatus::not_json},
        {R"({"event":"notice","text":"x"} trailing)", LineStatus::not_json},
        {R"([1,2,3])", LineStatus::not_json},
        {R"("remote")", LineStatus::not_json},
        {R"({})", LineStatus::unknown_event},
        {R"({"event":"teleport","x":1})", LineStatus::unknown_event},
        {R"({"event":7})", LineStatus::unknown_event},
        {R"({"event":"remote","entity":1,"x":1,"y":2,"heading":0})", LineStatus::incomplete},
        {R"({"event":"remote","entity":-1,"x":1,"y":2,"player_name":"a","heading":0})", LineStatus::incomplete},
        {R"({"event":"local_pose","x":"1","y":2,"heading":0})", LineStatus::incomplete},
        {R"({"event":"stopped","bindings":0})", LineStatus::event},
        // A position beyond what the client's 32-bit floats hold is none.
        {R"({"event":"remote","entity":1,"x":1e308,"y":2,"player_name":"a","heading":0})", LineStatus::incomplete},
        {R"({"event":"remote","entity":1,"x":1,"y":-1e308,"player_name":"a","heading":0})", LineStatus::incomplete},
        {R"({"event":"vehicle","entity":6,"controlled":false,"x":1e39,"y":0,"heading":0,"speed":0})", LineStatus::incomplete},
        {R"({"event":"local_pose","x":0,"y":-3.5e38,"heading":0})", LineStatus::incomplete},
        {R"({"event":"local_pose","x":1e999,"y":0,"heading":0})", LineStatus::not_json},  // no JSON number
        {R"({"event":"remote","entity":1,"x":3.40282e+38,"y":-3.40282e+38,"player_name":"a","heading":0})", LineStatus::event},
    };
    ViewEvent e;
    // One record is passed through all cases, so a status must not depend on the line before it.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_event_line(c.line, e), c.status) << c.line;
    }
}

// A local_pose line has neither an entity nor a name. Without a reset at the start of each parse,
// the 3 and "bot-3" of the remote line would still be there and look like part of the new event.
TEST(EventLine, ARecordReusedForAnotherLineKeepsNothingOfTheLastOne) {
    ViewEvent e;
    ASSERT_EQ(parse_event_line(R"({"event":"remote","entity":3,"x":1,"y":2,"player_name":"bot-3","z":0,"frame":1,"heading":5})", e),
              LineStatus::event);
    ASSERT_EQ(parse_event_line(R"({"event":"local_pose","sample_ms":1,"world":1,"x":7,"y":8,"heading":90})", e),
              LineStatus::event);
    EXPECT_EQ(e.entity, 0u);
    EXPECT_EQ(e.name, "");
    EXPECT_DOUBLE_EQ(e.x, 7);
}

} // namespace
} // namespace ravo::view
