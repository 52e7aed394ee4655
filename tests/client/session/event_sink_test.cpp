// The event sink over an output that may refuse a line: what it hands on,
// and that nothing follows a refused line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/session/event_sink.hpp"
#include "client/session/events.hpp"

namespace ravo {
namespace {

// Keeps every line it is handed and refuses those from `refuse_from` on.
class RefusingOutput final : public LineOutput {
public:
    explicit RefusingOutput(std::size_t refuse_from) : refuse_from_(refuse_from) {}

    bool write(std::string_view lines) noexcept override {
        handed.emplace_back(lines);
        return handed.size() <= refuse_from_;
    }

    std::vector<std::string> handed;

private:
    std::size_t refuse_from_;
};

TEST(EventSinkTest, HandsOnEachWholeLineOnce) {
    RefusingOutput output(100);
    EventSink sink(output);
    ASSERT_TRUE(sink.enabled());
    write_notice_event(sink, "first");
    write_stopped_event(sink, 2);
    EXPECT_EQ(output.handed,
              (std::vector<std::string>{"{\"event\":\"notice\",\"text\":\"first\"}\n",
                                        "{\"event\":\"stopped\",\"bindings\":2}\n"}));
}

TEST(EventSinkTest, NothingFollowsARefusedLine) {
    RefusingOutput output(1);
    EventSink sink(output);
    write_notice_event(sink, "kept");
    write_notice_event(sink, "refused");
    write_notice_event(sink, "dropped");
    write_stopped_event(sink, 0);
    ASSERT_EQ(output.handed.size(), 2u);
    EXPECT_EQ(output.handed[1], "{\"event\":\"notice\",\"text\":\"refused\"}\n");
    // The sink still formats lines, so its writers go on unchanged.
    EXPECT_TRUE(sink.enabled());
}

TEST(EventSinkTest, ASinkToNowhereStartsNoLine) {
    EventSink nowhere;
    EXPECT_FALSE(nowhere.enabled());
    EXPECT_EQ(nowhere.begin("notice"), nullptr);
}

} // namespace
} // namespace ravo
