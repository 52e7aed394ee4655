// The command step on a live ClientSession over a scripted connection, and
// the interactive reader's line handling.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/session/command_input.hpp"
#include "client/session/input/interactive_lines.hpp"
#include "client/session/client_session.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/record.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_connection.hpp"

namespace ravo {
namespace {

// The parts of the client's options that the command step reads.
struct Options {
    // Empty means no login, and start() then offers no capabilities.
    std::string login;
    std::vector<std::string> commands;
    bool interactive = false;
};

constexpr std::uint64_t start_ms = 1000;
constexpr std::uint64_t session_id = 77;

using test::CapturedOutput;

// Swaps the queue and the end flag under one lock, so that a reader never sees new lines with an
// old flag. The mutex is not recursive, so a caller must not hold it already.
void reset_interactive_lines(std::vector<std::string> lines, bool ended) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    pending_lines.assign(lines.begin(), lines.end());
    input_ended = ended;
}

// Fills in just the type and the session id, which is enough for BaselineEnd and SessionActive. A
// Welcome needs the further fields that start() sets.
Message record_of(MessageType type) {
    Message message;
    message.type = message_type_id(type);
    message.session = session_id;
    return message;
}

// An active session over a fake connection: with `gameplay` the offer holds
// the login capabilities and the Welcome grants them.
class CommandStepTest : public ::testing::Test {
protected:
    // Builds adapter, session and command input in that order, since each is constructed from the
    // one before. With `active` false the handshake is left out and the session stays as
    // constructed.
    void start(const Options& options, bool active = true) {
        options_ = options;
        adapter_.start();
        const bool has_login = !options_.login.empty();
        const std::uint64_t offer = has_login ? 0x40A : 0;  // Gameplay, PlayerTags, AccountLogin
        session_ = std::make_unique<ClientSession>(adapter_, endpoint_, connection_, start_ms,
                                                   offer, 200, "headless");
        if (active) {
            Message welcome = record_of(MessageType::Welcome);
            welcome.protocol = 1;
            welcome.revision = 2;
            welcome.entity = 9;
            welcome.player = 5;
            welcome.tick_rate = 20;
            // Echoes what the session's own hello offered, so everything offered is granted: 0x40A
            // with a login, 0 without.
            welcome.capabilities = session_->hello().capabilities;
            // The three records are queued in handshake order before the single tick below, which
            // takes them all in and leaves the session active.
            connection_.deliver(encode_record(welcome));
            connection_.deliver(encode_record(record_of(MessageType::BaselineEnd)));
            connection_.deliver(encode_record(record_of(MessageType::SessionActive)));
            session_->tick(start_ms);
            ASSERT_TRUE(session_->active());
        }
        // Taken after the handshake, so that requests() skips whatever the session sent while it
        // was becoming active.
        sent_before_ = connection_.sent().size();
        // Built from the member copy `options_`, not from the parameter, which is a temporary in
        // calls such as start(with_login(...)).
        input_ = std::make_unique<CommandInput>(options_.login, options_.commands,
                                                options_.interactive, *session_,
                                                standard_output_events());
        // Drops the lines written during setup, so that a test sees only the events of its own
        // steps.
        output_.take_lines();
    }

    // The Login and Command messages queued since start().
    std::vector<Message> requests() const {
        std::vector<Message> out;
        const auto& sent = connection_.sent();
        for (std::size_t i = sent_before_; i < sent.size(); ++i) {
            const Message message = decode_record(sent[i]);
            // The session may send other records on the same connection. Filtering by type keeps
            // the counts and indexes in the tests tied to the command step alone.
            if (message.type == message_type_id(MessageType::Login) ||
                message.type == message_type_id(MessageType::Command)) {
                out.push_back(message);
            }
        }
        return out;
    }

    // A step the way the driver takes it: only while no result is awaited.
    void step(std::uint64_t now) {
        ASSERT_FALSE(input_->awaiting_result());
        input_->command_step(now);
    }
    // Stands in for the server's reply: it tells the input directly that the result came, without
    // a record through the connection. Without it the next step() fails its assertion.
    void answer() { input_->result_arrived(); }

    // Takes things down in reverse order of construction, because the input uses the session and
    // the session uses the adapter. The interactive queue is global, so it is emptied here to keep
    // lines from leaking into the next test. One test also calls this by hand between rounds, so
    // it must work when nothing has been started and when run twice.
    void TearDown() override {
        input_.reset();
        session_.reset();
        adapter_.stop();
        reset_interactive_lines({}, false);
    }

    Options options_;
    MarkerAdapter adapter_;
    test::FakeEndpoint endpoint_;
    test::FakeConnection connection_;
    std::unique_ptr<ClientSession> session_;
    std::unique_ptr<CommandInput> input_;
    std::size_t sent_before_ = 0;
    CapturedOutput output_;
};

// The non-empty login makes start() offer and grant the gameplay capabilities that scripted
// commands need.
Options with_login(std::vector<std::string> commands = {}) {
    Options options;
    options.login = "alice";
    options.commands = std::move(commands);
    return options;
}

// With t = 1010 the login goes out as request 0 and "a" as request 1. The pause is taken at 1015
// and ends at 1015 + 200 = 1215, when "b" goes out as request 2. The pause uses up no request
// number.
TEST_F(CommandStepTest, LoginFirstThenScriptedCommandsOneAtATimeWithAPause) {
    start(with_login({"a", "pause 200", "b"}));
    const std::uint64_t t = start_ms + 10;

    step(t);
    EXPECT_TRUE(input_->login_sent());
    EXPECT_TRUE(input_->awaiting_result());
    // The event hides the login text, while the record sent to the server carries it in full, as
    // the check for "alice" below shows.
    EXPECT_EQ(output_.take_lines(),
              (std::vector<std::string>{R"({"event":"sent","request":0,"text":"[redacted]"})"}));
    answer();

    step(t);
    EXPECT_EQ(output_.take_lines(),
              (std::vector<std::string>{R"({"event":"sent","request":1,"text":"a"})"}));
    answer();

    // The pause is taken without sending anything and holds the list.
    step(t + 5);
    EXPECT_FALSE(input_->awaiting_result());
    EXPECT_EQ(input_->resume_at_ms(), t + 205);
    EXPECT_FALSE(input_->script_done());
    // The last of these times, 1214, is one millisecond short of the end. The step at 1215 shows
    // that the end itself already counts as past.
    for (std::uint64_t now : {t + 6, t + 100, t + 204}) {
        step(now);
        EXPECT_FALSE(input_->awaiting_result()) << now;
    }
    EXPECT_TRUE(output_.take_lines().empty());

    step(t + 205);
    EXPECT_EQ(output_.take_lines(),
              (std::vector<std::string>{R"({"event":"sent","request":2,"text":"b"})"}));
    // The script is done as soon as its last entry is sent, before the answer to it arrives.
    EXPECT_TRUE(input_->script_done());
    answer();
    step(t + 300);  // nothing left to send
    EXPECT_FALSE(input_->awaiting_result());

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, message_type_id(MessageType::Login));
    EXPECT_EQ(sent[0].request, 0u);
    EXPECT_EQ(sent[0].text, "alice");
    EXPECT_EQ(sent[0].session, session_id);
    EXPECT_EQ(sent[1].type, message_type_id(MessageType::Command));
    EXPECT_EQ(sent[1].request, 1u);
    EXPECT_EQ(sent[1].text, "a");
    EXPECT_EQ(sent[2].request, 2u);
    EXPECT_EQ(sent[2].text, "b");
}

TEST_F(CommandStepTest, ScriptedEntriesThatAreNotPausesGoToTheServerUnchanged) {
    // "pause" without its space, and "quit", mean nothing to the script.
    start(with_login({"pause", "quit", "pause 0", " pause 5", "say \"hi\"\t\x01"}));
    step(start_ms);
    answer();
    std::vector<std::string> texts;
    // Six steps are enough for the five entries even when each takes a step of its own. "pause 0"
    // ends at the same millisecond it starts, so the fixed time does not hold up the entries after
    // it.
    for (int i = 0; i < 6; ++i) {
        step(start_ms + 1);
        // The step that takes "pause 0" sends nothing, so there is nothing to answer after it.
        if (input_->awaiting_result()) answer();
    }
    EXPECT_FALSE(input_->quit_requested());
    for (const Message& message : requests()) texts.push_back(message.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"alice", "pause", "quit", " pause 5",
                                               "say \"hi\"\t\x01"}));
    const auto lines = output_.take_lines();
    ASSERT_EQ(lines.size(), 5u);
    // Index 4 is the fifth event: the login is 0, then "pause", "quit", " pause 5" and this one,
    // with no number spent on "pause 0". The escapes appear only in the event; the record keeps
    // the raw tab and control byte.
    EXPECT_EQ(lines[4], R"({"event":"sent","request":4,"text":"say \"hi\"\t\u0001"})");
}

// An argument that is empty, has trailing characters or is negative counts as not numeric. 600001
// parses but is over the range, and 99999999999, beyond 32 bits, gets a message of its own.
TEST_F(CommandStepTest, BadPauseArgumentsRaiseTheNumericMessages) {
    struct Case {
        const char* command;
        const char* error;
    };
    const Case cases[] = {
        {"pause ", "invalid numeric argument"},
        {"pause 5x", "invalid numeric argument"},
        {"pause -1", "invalid numeric argument"},
        {"pause 600001", "numeric argument outside limits"},
        {"pause 99999999999", "stoul argument out of range"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.command);
        // Clears away the session of the round before, as start() builds a new one on the same
        // fixture. In the first round the pointers are still null and resetting them does nothing.
        TearDown();
        start(with_login({test.command}));
        step(start_ms);
        answer();
        // A bad pause raises at the step that reaches it, not when the input is built or the login
        // is sent. The error must derive from std::runtime_error: the std::out_of_range of the
        // standard library is a logic_error and would pass this catch.
        try {
            input_->command_step(start_ms);
            ADD_FAILURE() << "nothing was raised";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), test.error);
        }
    }
}

TEST_F(CommandStepTest, CommandsUpTo4096BytesAreSentLongerOnesRaise) {
    const std::string longest(4096, 'c');
    start(with_login({longest, longest + "c"}));
    step(start_ms);
    answer();
    step(start_ms);
    // The login and the command of exactly 4096 bytes. One byte more raises below.
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].text, longest);
    answer();
    try {
        input_->command_step(start_ms);
        ADD_FAILURE() << "nothing was raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "command longer than 4096 bytes");
    }
    // The length is checked before anything is sent, so after the error no result is awaited and
    // the count of requests is still two.
    EXPECT_FALSE(input_->awaiting_result());
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(CommandStepTest, ScriptedCommandWithoutGameplayRaises) {
    Options options;
    options.interactive = true;
    options.commands = {"pause 10", "look"};
    start(options);
    step(start_ms);  // the pause needs no gameplay
    EXPECT_FALSE(input_->awaiting_result());
    try {
        // The pause taken at 1000 ends at 1010, so this step reaches "look". With no login the
        // offer was 0, and gameplay was never granted.
        input_->command_step(start_ms + 10);
        ADD_FAILURE() << "nothing was raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "gameplay is not available on this connection");
    }
}

TEST_F(CommandStepTest, AccountTokenNeedsAVerifiedConnection) {
    Options options = with_login();
    // Unlike "alice", this login is refused on the fake connection. It raises before the event is
    // written, so no output is left either.
    options.login = "ravo:token";
    start(options);
    try {
        input_->command_step(start_ms);
        ADD_FAILURE() << "nothing was raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "account credential requires a verified TLS connection");
    }
    EXPECT_TRUE(output_.take_lines().empty());
}

TEST_F(CommandStepTest, InteractiveLinesWithLoginAreSentAndQuitEndsWithoutSending) {
    Options options = with_login();
    options.interactive = true;
    start(options);
    // Five lines for four steps after the login: "hello" is sent, the empty line is dropped,
    // "pause 100" is sent as typed, and "quit" ends the session with "after" still queued.
    reset_interactive_lines({"hello", "", "pause 100", "quit", "after"}, false);

    step(start_ms);  // the login comes first
    answer();
    step(start_ms);
    answer();
    step(start_ms);  // the empty line: nothing
    EXPECT_FALSE(input_->awaiting_result());
    EXPECT_FALSE(input_->quit_requested());
    step(start_ms);  // "pause" is only a script word
    answer();
    step(start_ms);
    EXPECT_TRUE(input_->quit_requested());

    std::vector<std::string> texts;
    for (const Message& message : requests()) texts.push_back(message.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"alice", "hello", "pause 100"}));
    // The login is 0, "hello" is 1 and "pause 100" is 2, as the empty line takes no number.
    EXPECT_EQ(requests()[2].request, 2u);
    // Released when the test body returns, before TearDown() locks the same mutex.
    std::lock_guard<std::mutex> lock(lines_mutex);
    EXPECT_EQ(pending_lines.size(), 1u);  // left for a later session
}

TEST_F(CommandStepTest, InteractiveLinesWithoutLoginGetTheFixedResultUntilInputEnds) {
    Options options;
    options.interactive = true;
    start(options);
    reset_interactive_lines({"hello"}, false);

    step(start_ms);
    // The raw string needs the delimiter x because the text itself contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    EXPECT_EQ(output_.take_lines(),
              (std::vector<std::string>{R"x({"event":"result","request":0,"ok":false,"text":"no gameplay on this connection (use --login)"})x"}));
    EXPECT_FALSE(input_->awaiting_result());
    step(start_ms);  // nothing queued, input still open: nothing
    EXPECT_FALSE(input_->quit_requested());
    EXPECT_TRUE(output_.take_lines().empty());

    // The input has ended but a line is still queued. The line is answered first, and only the
    // next step, which finds the queue empty, asks to quit.
    reset_interactive_lines({"last"}, true);
    step(start_ms);  // the last line is still handled
    EXPECT_FALSE(input_->quit_requested());
    EXPECT_EQ(output_.take_lines().size(), 1u);
    step(start_ms);
    EXPECT_TRUE(input_->quit_requested());
    EXPECT_TRUE(requests().empty());
}

TEST_F(CommandStepTest, EmptyLastLineAtTheEndOfInputQuits) {
    Options options;
    options.interactive = true;
    start(options);
    // Taking this line gives an empty string and reports the end, just as an ended, empty queue
    // does, so one step is enough to quit.
    reset_interactive_lines({""}, true);
    step(start_ms);
    EXPECT_TRUE(input_->quit_requested());
}

// The login and the pause are taken at 1000, so the script is held until 1500. At 1001 the typed
// "now" is sent in the meantime, and at 1500 the script goes on with "later".
TEST_F(CommandStepTest, PausedScriptStillTakesInteractiveLines) {
    Options options = with_login({"pause 500", "later"});
    options.interactive = true;
    start(options);
    reset_interactive_lines({"now"}, false);
    step(start_ms);
    answer();
    step(start_ms);  // the pause
    step(start_ms + 1);
    answer();
    std::vector<std::string> texts;
    for (const Message& message : requests()) texts.push_back(message.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"alice", "now"}));
    step(start_ms + 500);
    EXPECT_EQ(requests().back().text, "later");
}

struct ReaderCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

class InteractiveReaderTest : public ::testing::TestWithParam<ReaderCase> {
protected:
    void TearDown() override { reset_interactive_lines({}, false); }
};

TEST_P(InteractiveReaderTest, QueuesEveryLineThenMarksTheEnd) {
    reset_interactive_lines({}, false);
    // std::tmpfile opens in binary mode, so the "\r\n" in the cases reaches the reader unchanged.
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    const std::string& input = GetParam().input;
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
    // A stream that was just written must be repositioned before it is read.
    std::rewind(in);
    // Runs on this thread and returns at the end of the file, so the queue is complete without any
    // waiting.
    read_interactive_lines(in);
    std::fclose(in);
    std::lock_guard<std::mutex> lock(lines_mutex);
    EXPECT_TRUE(input_ended);
    EXPECT_EQ(std::vector<std::string>(pending_lines.begin(), pending_lines.end()),
              GetParam().lines);
}

// Carriage returns and spaces are stripped from the end of a line in any mix, but a tab there is
// kept. A final newline adds no empty line, and a last line without one still counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, InteractiveReaderTest,
    ::testing::Values(
        ReaderCase{"empty", "", {}},
        ReaderCase{"plain", "a\nb\n", {"a", "b"}},
        ReaderCase{"last_without_newline", "a\nb", {"a", "b"}},
        ReaderCase{"empty_lines_kept", "\n\nx\n", {"", "", "x"}},
        ReaderCase{"crlf_and_trailing_blanks", "a \r\nb\r \r\n", {"a", "b"}},
        ReaderCase{"bom_on_every_line", "\xEF\xBB\xBF" "a\n\xEF\xBB\xBF\n", {"a", ""}},
        ReaderCase{"leading_blanks_and_hash_kept", "  # x\n\tb\n", {"  # x", "\tb"}},
        ReaderCase{"tab_at_end_kept", "a\t\n", {"a\t"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InteractiveLinesTest, TakingReportsTheEndOnlyWhenNothingIsLeft) {
    reset_interactive_lines({"one", "two"}, true);
    // Shows that the output is overwritten: the call on the ended, empty queue must clear "two" to
    // an empty string as well.
    std::string line = "stale";
    EXPECT_FALSE(take_interactive_line(line));
    EXPECT_EQ(line, "one");
    EXPECT_TRUE(take_interactive_line(line));
    EXPECT_EQ(line, "two");
    EXPECT_TRUE(take_interactive_line(line));
    EXPECT_EQ(line, "");
    reset_interactive_lines({}, false);
    // Empty but not ended: nothing to take for now, so no end is reported.
    EXPECT_FALSE(take_interactive_line(line));
}

} // namespace
} // namespace ravo
