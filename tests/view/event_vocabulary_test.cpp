// The client's event writers and the viewer's reader spell the event
// vocabulary each in their own place: every line a writer can produce must
// be read back by the viewer as a known, complete event, with the values the
// writer was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/session/event_sink.hpp"
#include "client/session/events.hpp"
#include "view/input/view_event.hpp"

namespace ravo::view {
namespace {

// One call of a writer with the kind and the values the viewer must read back from it. The name
// only labels failures.
struct WriterCase {
    const char* name;
    std::function<void(EventSink&)> write;
    EventKind kind;
    std::function<void(const ViewEvent&)> check;
};

// Runs the writer into memory and returns its line without the line end, the form in which the
// tests pass it to parse_event_line. A writer must produce exactly one newline, since a second one
// would split the event in two.
std::string written_line(const WriterCase& c) {
    StringOutput stream;
    EventSink sink(stream);
    c.write(sink);
    std::string line = stream.text();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name;
    // Guards back(), which must not be called on an empty string.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

// Sets the three members the viewer reads back; the rest of the pose keeps its initial values.
Pose pose_at(float x, float y, float heading) {
    Pose pose;
    pose.x = x;
    pose.y = y;
    pose.heading = heading;
    return pose;
}

// The list is built on the first call and shared by both tests, so the returned reference stays
// valid between them.
const std::vector<WriterCase>& writer_cases() {
    static const std::vector<WriterCase> cases = {
        {"status", [](EventSink& s) { write_status_event(s, 4, 64, 7, false, "", ""); },
         EventKind::status,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.players, 4u);
             EXPECT_EQ(e.capacity, 64u);
             EXPECT_EQ(e.ms, 7.0);
         }},
        {"secure status with the server's members",
         [](EventSink& s) {
             // The server's members arrive as raw JSON text without outer braces. The nested
             // players value of 9 must not replace the 1 given to the writer.
             write_status_event(s, 1, 2, 3, true, "ab12", R"("world":{"players":9},"name":"x")");
         },
         EventKind::status,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.players, 1u);
             EXPECT_EQ(e.capacity, 2u);
             EXPECT_EQ(e.ms, 3.0);
         }},
        {"adapter", [](EventSink& s) { write_adapter_event(s, "marker", 7); }, EventKind::adapter,
         [](const ViewEvent&) {}},
        {"rejected",
         [](EventSink& s) { write_rejected_event(s, 3, "host=a;allowed=b", "not admitted"); },
         EventKind::rejected,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.reason_code, 3u);
             EXPECT_EQ(e.detail, "host=a;allowed=b");
             EXPECT_EQ(e.text, "not admitted");
         }},
        {"active", [](EventSink& s) { write_active_event(s, 11, 12, 13, 14, 15, true, 16); },
         EventKind::active, [](const ViewEvent& e) { EXPECT_EQ(e.entity, 12u); }},
        {"tls", [](EventSink& s) { write_tls_event(s, true, false, "ab12"); }, EventKind::tls,
         [](const ViewEvent&) {}},
        {"sent", [](EventSink& s) { write_sent_event(s, 5, "say hi"); }, EventKind::sent,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.request, 5u);
             EXPECT_EQ(e.text, "say hi");
         }},
        {"login sent", [](EventSink& s) { write_login_sent_event(s); }, EventKind::sent,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.request, 0u);
             EXPECT_EQ(e.text, "[redacted]");
         }},
        {"login", [](EventSink& s) { write_login_event(s, 0, true, "welcome \"back\""); },
         EventKind::login,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.request, 0u);
             EXPECT_TRUE(e.ok);
             EXPECT_EQ(e.text, "welcome \"back\"");
         }},
        {"result", [](EventSink& s) { write_result_event(s, 9, false, "no"); }, EventKind::result,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.request, 9u);
             EXPECT_FALSE(e.ok);
             EXPECT_EQ(e.text, "no");
         }},
        {"notice", [](EventSink& s) { write_notice_event(s, "line\none"); }, EventKind::notice,
         [](const ViewEvent& e) { EXPECT_EQ(e.text, "line\none"); }},
        {"rtt", [](EventSink& s) { write_rtt_event(s, 3.4, 2.6, 5, 1); }, EventKind::rtt,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.ms, 3.0);
             EXPECT_EQ(e.smoothed_ms, 3.0);
         }},
        {"rtt_lost", [](EventSink& s) { write_rtt_lost_event(s, 4); }, EventKind::rtt_lost,
         [](const ViewEvent& e) { EXPECT_EQ(e.lost, 4u); }},
        {"world_lost", [](EventSink& s) { write_world_lost_event(s, 2); }, EventKind::world_lost,
         [](const ViewEvent&) {}},
        {"world_ready", [](EventSink& s) { write_world_ready_event(s, 3); },
         EventKind::world_ready, [](const ViewEvent&) {}},
        {"local_pose", [](EventSink& s) { write_local_pose_event(s, 100, 1, pose_at(-1.5f, 2.25f, 90.0f)); },
         EventKind::local_pose,
         [](const ViewEvent& e) {
             // Exact comparison works because -1.5 and 2.25 have exact binary forms and survive
             // the way from float through text to double.
             EXPECT_EQ(e.x, -1.5);
             EXPECT_EQ(e.y, 2.25);
             EXPECT_EQ(e.heading, 90.0);
         }},
        {"remote",
         [](EventSink& s) { write_remote_event(s, 3, 1, "bot-3", pose_at(4.0f, -8.0f, 180.0f), 1); },
         EventKind::remote,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.entity, 3u);
             EXPECT_EQ(e.name, "bot-3");
             EXPECT_EQ(e.x, 4.0);
             EXPECT_EQ(e.y, -8.0);
             EXPECT_EQ(e.heading, 180.0);
         }},
        {"remote without a name",
         [](EventSink& s) { write_remote_event(s, 3, 1, "", pose_at(0.0f, 0.0f, 0.0f), 0); },
         EventKind::remote, [](const ViewEvent& e) { EXPECT_EQ(e.name, ""); }},
        {"vehicle",
         [](EventSink& s) {
             VehicleState state;
             state.x = -20.0f;
             state.y = 10.0f;
             state.heading = 45.0f;
             // The event carries a speed instead of the two velocities: 3 and 4 give the square
             // root of 9 + 16, which is 5.
             state.vx = 3.0f;
             state.vy = 4.0f;
             write_vehicle_event(s, 6, 1, 4097, true, true, state, 1, 7, 3.02);
         },
         EventKind::vehicle,
         [](const ViewEvent& e) {
             EXPECT_EQ(e.entity, 6u);
             EXPECT_EQ(e.model_key, 4097u);
             EXPECT_TRUE(e.controlled);
             EXPECT_EQ(e.x, -20.0);
             EXPECT_EQ(e.y, 10.0);
             EXPECT_EQ(e.heading, 45.0);
             EXPECT_EQ(e.speed, 5.0);
         }},
        {"leaving", [](EventSink& s) { write_leaving_event(s, "duration"); }, EventKind::leaving,
         [](const ViewEvent& e) { EXPECT_EQ(e.text, "duration"); }},
        {"stopped", [](EventSink& s) { write_stopped_event(s, 0); }, EventKind::stopped,
         [](const ViewEvent&) {}},
    };
    return cases;
}

TEST(EventVocabulary, EveryWrittenLineReadsAsACompleteEvent) {
    for (const WriterCase& c : writer_cases()) {
        const std::string line = written_line(c);
        ViewEvent event;
        // Stops at the first line that cannot be read, because the checks after it would look at a
        // record that was not filled.
        ASSERT_EQ(parse_event_line(line, event), LineStatus::event) << c.name << ": " << line;
        EXPECT_EQ(event.kind, c.kind) << c.name;
        // The expectations inside check do not know their case; the trace adds its name to their
        // failures.
        SCOPED_TRACE(c.name);
        c.check(event);
    }
}

// Every event the viewer knows comes from some writer: a kind no writer
// produces is a word the two sides no longer share.
TEST(EventVocabulary, EveryKindTheViewerKnowsIsWritten) {
    // A set, because several cases share a kind, as the two status lines do.
    std::set<EventKind> written;
    for (const WriterCase& c : writer_cases()) {
        written.insert(c.kind);
    }
    // Relies on the enumerators counting up from zero without gaps and on stopped being the last.
    // The cases cover 18 kinds, so stopped must have the value 17; a kind added before it fails
    // here until a writer case exists.
    EXPECT_EQ(written.size(), static_cast<std::size_t>(EventKind::stopped) + 1);
}

} // namespace
} // namespace ravo::view
