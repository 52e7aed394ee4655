/*
 * Runs the event writers and compares the JSON lines they put out byte for byte, mostly by
 * capturing standard output. The global operator new is replaced with one that counts, and two
 * tests read the counter around a run of writers to show that steady reporting, and a sink to
 * nowhere, allocate nothing. The last test points standard output at a broken pipe, and so must
 * put the descriptor and the signal handler back before it checks its counts.
 */
#include "client/session/events.hpp"
#include "shared/platform/descriptor_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "client/session/event_sink.hpp"
#include "shared/text/json_escape.hpp"
#include "tests/support/capture.hpp"

// Counts heap allocations, so that a test can tell the writers reuse their
// buffer.
std::atomic<long> allocations{0};

// The replaced operator new and delete below pair malloc with free, but g++
// 12 (in the instrumented builds) sees only the free where it inlines a
// delete and reports it as mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the allocator for the whole test program, including the default array form, which
// forwards here. Relaxed order is enough, as only the total matters and no other data depends on
// it. A size of zero asks malloc for one byte, because operator new may not return null. A failed
// malloc raises std::bad_alloc, as callers expect.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
// The compiler may call the sized form instead of the plain one, so both must pair with malloc.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace ravo {
namespace {

using test::output_of;

struct EventCase {
    const char* name;
    // A std::function rather than a plain function pointer, since some cases capture the pose or
    // the vehicle by reference.
    std::function<void()> write;
    // The expected line without its newline, which the loop adds.
    const char* line;
};

TEST(EventsTest, EveryEventHasItsMembersInOrder) {
    // The initializers are x, y, heading and z in that order, as the local_pose and remote lines
    // show.
    const Pose pose{1.5f, -2.25f, -90.0f, 3.0f};
    VehicleState vehicle{};
    vehicle.x = 10.0f;
    vehicle.y = 20.5f;
    vehicle.heading = 45.0f;
    // Not exact in binary, so it shows that the shortest usual form, 0.15, is written and not a
    // longer expansion.
    vehicle.z = 0.15f;
    vehicle.pitch = -1.0f;
    vehicle.roll = 2.0f;
    // The vehicle line reports one speed from the three parts: the square root of 9 + 16 + 144 =
    // 169 is 13.
    vehicle.vx = 3.0f;
    vehicle.vy = 4.0f;
    vehicle.vz = 12.0f;
    vehicle.yaw_rate = 7.0f;

    // The status event has "peer_pin" only when secure, even if it is empty, while the tls event
    // has it in either case. Extra status members are spliced in as ready JSON, but the pin is
    // escaped. Frame, epoch and spawn are written as strings, the session as a number up to 2^64 -
    // 1. Round trips are rounded to whole milliseconds with halves away from zero: 2.5 gives 3,
    // 1.49 gives 1 and -2.5 gives -3. Other numbers keep six significant digits, so 1234567.25
    // becomes 1.23457e+06.
    const EventCase cases[] = {
        {"status plain", [] { write_status_event(standard_output_events(), 3, 32, 12, false, "ignored", ""); },
         R"({"event":"status","players":3,"capacity":32,"ping_ms":12,"secure":false})"},
        {"status secure with members",
         [] { write_status_event(standard_output_events(), 0, 0, 0, true, "sha256/a\"b", R"("a":1,"b":{"c":[2]})"); },
         R"({"event":"status","players":0,"capacity":0,"ping_ms":0,"secure":true,)"
         R"("peer_pin":"sha256/a\"b","a":1,"b":{"c":[2]}})"},
        {"status secure without members", [] { write_status_event(standard_output_events(), 1, 2, 3, true, "", ""); },
         R"({"event":"status","players":1,"capacity":2,"ping_ms":3,"secure":true,"peer_pin":""})"},
        {"adapter", [] { write_adapter_event(standard_output_events(), "marker", 1); },
         R"({"event":"adapter","name":"marker","capabilities":1})"},
        {"rejected", [] { write_rejected_event(standard_output_events(), 4, "code=full\n", "server \"full\""); },
         R"({"event":"rejected","reason":4,"detail":"code=full\n","text":"server \"full\""})"},
        {"active",
         [] { write_active_event(standard_output_events(), 18446744073709551615u, 7, 9, 123456789012345u, 0, true, 250); },
         R"({"event":"active","session":18446744073709551615,"entity":7,"player":9,)"
         R"("frame":"123456789012345","epoch":"0","awaiting_world":true,"join_ms":250})"},
        {"tls", [] { write_tls_event(standard_output_events(), true, false, "sha256/x"); },
         R"({"event":"tls","secure":true,"verified":false,"peer_pin":"sha256/x"})"},
        {"tls without pin", [] { write_tls_event(standard_output_events(), false, false, ""); },
         R"({"event":"tls","secure":false,"verified":false,"peer_pin":""})"},
        {"sent", [] { write_sent_event(standard_output_events(), 5, "say \"hi\"\\\t\x01\xC3\xA9"); },
         "{\"event\":\"sent\",\"request\":5,\"text\":\"say \\\"hi\\\"\\\\\\t\\u0001\xC3\xA9\"}"},
        {"sent login", [] { write_login_sent_event(standard_output_events()); },
         R"({"event":"sent","request":0,"text":"[redacted]"})"},
        {"login", [] { write_login_event(standard_output_events(), 0, true, "welcome"); },
         R"({"event":"login","request":0,"ok":true,"text":"welcome"})"},
        {"result", [] { write_result_event(standard_output_events(), 0, false, "no gameplay on this connection (use --login)"); },
         R"x({"event":"result","request":0,"ok":false,"text":"no gameplay on this connection (use --login)"})x"},
        {"notice", [] { write_notice_event(standard_output_events(), "a/b"); }, R"({"event":"notice","text":"a/b"})"},
        {"rtt", [] { write_rtt_event(standard_output_events(), 2.5, 1.49, 4, 1); },
         R"({"event":"rtt","ms":3,"smoothed_ms":1,"samples":4,"lost":1})"},
        {"rtt halves away from zero", [] { write_rtt_event(standard_output_events(), -2.5, 0.5, 4294967295u, 0); },
         R"({"event":"rtt","ms":-3,"smoothed_ms":1,"samples":4294967295,"lost":0})"},
        {"rtt_lost", [] { write_rtt_lost_event(standard_output_events(), 3); }, R"({"event":"rtt_lost","lost":3})"},
        {"world_lost", [] { write_world_lost_event(standard_output_events(), 0); }, R"({"event":"world_lost","bindings":0})"},
        {"world_ready", [] { write_world_ready_event(standard_output_events(), 2); }, R"({"event":"world_ready","world":2})"},
        {"local_pose", [&] { write_local_pose_event(standard_output_events(), 1000, 1, pose); },
         R"({"event":"local_pose","sample_ms":1000,"world":1,"x":1.5,"y":-2.25,"heading":-90})"},
        {"remote", [&] { write_remote_event(standard_output_events(), 12, 3, "Bob \x1b", pose, 77); },
         R"({"event":"remote","entity":12,"generation":3,"x":1.5,"y":-2.25,)"
         R"("player_name":"Bob \u001b","z":3,"frame":77,"heading":-90})"},
        {"vehicle", [&] { write_vehicle_event(standard_output_events(), 40, 5, 99, true, false, vehicle, 2, 1001, 1234567.25); },
         R"({"event":"vehicle","entity":40,"spawn":"5","model_key":99,"controlled":true,)"
         R"("bound":false,"x":10,"y":20.5,"z":0.15,"heading":45,"pitch":-1,"roll":2,)"
         R"("speed":13,"samples":2,"latest_tick":1001,"render_tick":1.23457e+06})"},
        {"leaving", [] { write_leaving_event(standard_output_events(), "signal"); }, R"({"event":"leaving","reason":"signal"})"},
        {"stopped", [] { write_stopped_event(standard_output_events(), 0); }, R"({"event":"stopped","bindings":0})"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(output_of(test.write), std::string(test.line) + "\n");
    }
}

TEST(EventsTest, ConsecutiveEventsAreSeparateLines) {
    const auto text = output_of([] {
        // The longer line goes first, so that any tail left in a reused buffer would show up in
        // the shorter line after it.
        write_notice_event(standard_output_events(), "a much longer text than the next one, to leave capacity behind");
        write_stopped_event(standard_output_events(), 1);
    });
    EXPECT_EQ(text,
              "{\"event\":\"notice\",\"text\":\"a much longer text than the next one, to leave "
              "capacity behind\"}\n{\"event\":\"stopped\",\"bindings\":1}\n");
}

TEST(EventsTest, SteadyReportingDoesNotAllocate) {
    // Standard output goes to a file meanwhile: the lines are written to its
    // descriptor, with no buffering of stdio or of the sink in between.
    test::CapturedOutput captured;
    const Pose pose{1.0f, 2.0f, 3.0f, 4.0f};
    const VehicleState vehicle{};
    // Mixes three writers of different line lengths, so that the buffer must fit the longest of
    // them and be reused for the others.
    const auto report = [&] {
        write_local_pose_event(standard_output_events(), 123456, 1, pose);
        write_remote_event(standard_output_events(), 7, 1, "a player tag of some length", pose, 9);
        write_vehicle_event(standard_output_events(), 8, 2, 3, false, true, vehicle, 4, 5, 6.5);
    };
    report();  // the buffer grows once
    const long before = allocations.load();
    // 300 events in all. A single allocation among them fails the test.
    for (int i = 0; i < 100; ++i) {
        report();
    }
    // Read before the checks, because the test library may allocate while it evaluates them.
    const long after = allocations.load();
    EXPECT_EQ(after - before, 0);
    // The counter does see allocations.
    EXPECT_GT(json_escape(std::string(64, 'x')).size(), 0u);
    // The 64 characters do not fit in the space inside a std::string, so this copy goes to the
    // heap. Without it, a counter that was never wired in would pass the zero check above.
    EXPECT_GT(allocations.load(), after);
}

// A sink that goes nowhere (a swarm session without an event file) formats
// nothing: no line, no allocation.
TEST(EventsTest, ASinkThatGoesNowhereWritesAndAllocatesNothing) {
    EventSink nowhere;
    EXPECT_FALSE(nowhere.enabled());
    const Pose pose{1.0f, 2.0f, 3.0f, 4.0f};
    // Starts at -1, so the check for zero also fails if the lambda never runs.
    long during = -1;
    const std::string text = output_of([&] {
        // Counted inside the lambda, so that what the capture itself allocates is left out.
        const long before = allocations.load();
        write_adapter_event(nowhere, "marker", 1);
        write_remote_event(nowhere, 7, 1, "a player tag longer than any small buffer", pose, 9);
        write_stopped_event(nowhere, 0);
        during = allocations.load() - before;
    });
    EXPECT_EQ(text, "");
    EXPECT_EQ(during, 0);
}

// Standard output is a pipe whose reader is gone: writing fails with EPIPE
// (SIGPIPE is ignored, as the program does), nothing raises, and the sink
// hands nothing more to the descriptor after the refused line.
TEST(EventsTest, ClosedPipeNeitherRaisesNorStopsTheProgram) {
    // Counts what reaches standard output's descriptor and what it refused.
    struct CountingOutput final : LineOutput {
        DescriptorOutput descriptor{STDOUT_FILENO};
        int written = 0;
        int refused = 0;
        bool write(std::string_view lines) noexcept override {
            // The descriptor's answer is counted and passed on unchanged, since the sink relies on
            // it to stop after a refusal.
            const bool ok = descriptor.write(lines);
            ++(ok ? written : refused);
            return ok;
        }
    };
    // Text still buffered in stdio would otherwise be flushed later into the broken pipe and lost.
    std::fflush(stdout);
    // Must come before the first write, because the default action of SIGPIPE ends the process.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    // Keeps the real standard output open under another number, so it can be put back after the
    // writes.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // With the read end already closed, standard output becomes the write end of a pipe that
    // nobody can read.
    ASSERT_GE(::dup2(ends[1], STDOUT_FILENO), 0);
    ::close(ends[1]);

    CountingOutput output;
    // The sink is local to this test, because a refusal silences a sink for good.
    EventSink sink(output);
    // Makes 102 events: the first is refused, and the other 101 never reach the output.
    EXPECT_NO_THROW({
        write_adapter_event(sink, "marker", 1);
        for (int i = 0; i < 100; ++i) {
            write_remote_event(sink, 1, 1, "name", Pose{}, 0);
        }
        write_stopped_event(sink, 0);
    });

    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Restored along with the descriptor before the checks, so that a failure is reported on the
    // real standard output.
    std::signal(SIGPIPE, old_handler);
    EXPECT_EQ(output.written, 0);
    EXPECT_EQ(output.refused, 1);
}

} // namespace
} // namespace ravo
