// The ravo-view program from outside: its command line and its SVG picture.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

// The two literals join at compile time, so RAVO_BIN_DIR has to be defined as a quoted string.
const std::string view_program = RAVO_BIN_DIR "/ravo-view";

// The --help output is taken once and then serves as the reference for the other spellings, so a
// change in wording needs an edit here only if it drops one of the listed fragments.
TEST(ViewProgram, HelpAndVersion) {
    const test::ProcessResult help = test::run_process(view_program, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // The defaults in brackets, as in every program's help.
    for (const char* text : {"usage: ravo-view", "--svg FILE", "--max-fps N", "[20]",
                             "[-]", "--version", "NO_COLOR"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    }
    const test::ProcessResult version = test::run_process(view_program, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // Compared whole: the version line is all that may be printed, with one newline at its end.
    EXPECT_EQ(version.out, "ravo-view " RAVO_VERSION "\n");
    EXPECT_EQ(test::run_process(view_program, {"-h"}).out, help.out);
    // They end the parsing: what follows is not looked at.
    EXPECT_EQ(test::run_process(view_program, {"--version", "--frobnicate"}).out, version.out);
    // The last --max-fps has no value, which by itself is an error with status 2. Getting the help
    // text shows that parsing stopped at --help, after the valid pair before it had been accepted.
    EXPECT_EQ(test::run_process(view_program, {"--max-fps", "7", "--help", "--max-fps"}).out, help.out);
}

// Every option takes its value after '=' as well.
TEST(ViewProgram, NameEqualsValue) {
    test::ScratchDir dir;
    // One pose is enough input for a picture to be written.
    const std::string stream =
        dir.write("s.jsonl", "{\"event\":\"local_pose\",\"sample_ms\":100,\"world\":1,\"x\":0,\"y\":0,\"heading\":90}\n");
    // The '=' form is used for both options at once, and the stream follows as a plain argument.
    const test::ProcessResult drawn =
        test::run_process(view_program, {"--max-fps=30", "--svg=" + dir.file("p.svg"), stream});
    EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
    EXPECT_EQ(::access(dir.file("p.svg").c_str(), R_OK), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // An empty value and a missing one are different errors: "--max-fps=" reports '' as out of
    // range, while a bare "--max-fps" needs a value. An unknown option is reported without its
    // "=1". After "--" the "b" still counts as an input file, so it is one too many beside "a".
    const Case cases[] = {
        {{"--max-fps=0"}, "ravo-view: --max-fps: a number from 1 to 60 is needed, not '0'\n"},
        {{"--max-fps="}, "ravo-view: --max-fps: a number from 1 to 60 is needed, not ''\n"},
        {{"--svg="}, "ravo-view: --svg needs a file name\n"},
        {{"--frobnicate=1"}, "ravo-view: unknown option: --frobnicate\n"},
        {{"--max-fps"}, "ravo-view: --max-fps needs a value\n"},
        {{"-x"}, "ravo-view: unknown option: -x\n"},
        {{"--help=1"}, "ravo-view: --help takes no value\n"},
        {{"a", "--", "b"}, "ravo-view: only one input file can be given\n"},
    };
    for (const Case& c : cases) {
        const test::ProcessResult r = test::run_process(view_program, c.args, std::string());
        EXPECT_EQ(r.exit_status, 2) << c.args[0];
        // The whole error output is compared, so a usage error is one message and the hint, with
        // nothing before, between or after them.
        EXPECT_EQ(r.err, c.message + "(ravo-view --help shows the options)\n") << c.args[0];
        EXPECT_EQ(r.out, "");
    }
}

// The exit status tells two kinds of failure apart: 2 for a command line that cannot be
// understood, 1 for a good command line whose input cannot be opened or whose picture cannot be
// written.
TEST(ViewProgram, UnusableCommandLinesAndInputsFailWithOneMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // "+5" is refused although its value lies within 1 to 60, so the check covers how the number
    // is written as well as its range.
    const Case cases[] = {
        {{"--frobnicate"}, 2, "ravo-view: unknown option: --frobnicate\n"},
        {{"--svg"}, 2, "ravo-view: --svg needs a value\n"},
        {{"--max-fps", "0"}, 2, "ravo-view: --max-fps: a number from 1 to 60 is needed, not '0'\n"},
        {{"--max-fps", "+5"}, 2, "ravo-view: --max-fps: a number from 1 to 60 is needed, not '+5'\n"},
        {{"a", "b"}, 2, "ravo-view: only one input file can be given\n"},
        {{"--svg", "/tmp/x.svg", "/nonexistent/stream"}, 1,
         "ravo-view: cannot open /nonexistent/stream: No such file or directory\n"},
        {{"--svg", "/nonexistent/dir/x.svg"}, 1, "ravo-view: cannot write /nonexistent/dir/x.svg\n"},
    };
    for (const Case& c : cases) {
        const test::ProcessResult r = test::run_process(view_program, c.args, std::string());
        EXPECT_EQ(r.exit_status, c.status) << c.args[0];
        // Compares the first line alone, since usage errors add a hint after it. Without any
        // newline, find gives npos, npos + 1 wraps to 0 and the substring is empty, so the
        // comparison fails as it should.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message) << c.args[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST(ViewProgram, WithoutATerminalTheLiveMapRefusesToStart) {
    // setsid runs it in a new session, without a controlling terminal.
    if (::access("/usr/bin/setsid", X_OK) != 0) {
        GTEST_SKIP() << "no setsid (util-linux)";
    }
    // With -w setsid waits for the program and passes on its exit status; otherwise the status
    // checked below could be that of setsid itself.
    const test::ProcessResult r =
        test::run_process("/usr/bin/setsid", {"-w", view_program}, std::string("{}\n"));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "ravo-view: no terminal to draw on (use --svg FILE for a picture)\n");
}

// A recorded stream: the local avatar walks from (0,0) to (20,0); bot-1
// goes (0,0) -> (10,0) -> (10,10); player 2 has no name and walks along
// x = -20; vehicle 6 stands at (5,-10). The world spans x -20..20, y -10..10.
const std::string recorded_tracks = R"({"event":"adapter","name":"marker","capabilities":1}
{"event":"active","session":5,"entity":9,"player":1,"frame":"1","epoch":"2","awaiting_world":false,"join_ms":3}
{"event":"local_pose","sample_ms":100,"world":1,"x":0,"y":0,"heading":90}
{"event":"remote","entity":1,"generation":1,"x":0,"y":0,"player_name":"bot-1","z":0,"frame":1,"heading":90}
{"event":"remote","entity":2,"generation":1,"x":-20,"y":-10,"player_name":"","z":0,"frame":1,"heading":0}
{"event":"vehicle","entity":6,"spawn":"1","model_key":1,"controlled":false,"bound":true,"x":5,"y":-10,"z":0,"heading":0,"pitch":0,"roll":0,"speed":0,"samples":1,"latest_tick":1,"render_tick":1}
not JSON at all
{"event":"local_pose","sample_ms":200,"world":1,"x":10,"y":0,"heading":90}
{"event":"remote","entity":1,"generation":1,"x":10,"y":0,"player_name":"bot-1","z":0,"frame":1,"heading":0}
{"event":"remote","entity":2,"generation":1,"x":-20,"y":0,"player_name":"","z":0,"frame":1,"heading":0}
{"event":"remote","entity":9,"generation":1,"x":99,"y":99,"player_name":"me","z":0,"frame":1,"heading":0}
{"event":"vehicle","entity":6,"spawn":"1","model_key":1,"controlled":false,"bound":true,"x":5,"y":-10,"z":0,"heading":0,"pitch":0,"roll":0,"speed":0,"samples":1,"latest_tick":2,"render_tick":2}
{"event":"local_pose","sample_ms":300,"world":1,"x":20,"y":0,"heading":90}
{"event":"remote","entity":1,"generation":1,"x":10,"y":10,"player_name":"bot-1","z":0,"frame":1,"heading":0}
{"event":"remote","entity":2,"generation":1,"x":-20,"y":10,"player_name":"","z":0,"frame":1,"heading":0}
{"event":"leaving","reason":"duration"}
{"event":"stopped","bindings":0})";

// One track as read back from the picture. The name is the attribute's raw text, with XML escapes
// left in, and the points are in picture coordinates, in the order drawn.
struct Polyline {
    std::string kind;
    std::string name;
    std::vector<std::pair<double, double>> points;
};

// Collects the tracks under keys made of kind and entity id, such as "remote:1", because the same
// id may occur in different kinds.
std::map<std::string, Polyline> polylines(const std::string& svg) {
    std::map<std::string, Polyline> out;
    // The pattern fixes the order of the attributes: class, data-entity, data-name, then points,
    // with others allowed just before points. A track written in another order is not found at
    // all, which shows up as a wrong track count. The raw string needs its own delimiter because
    // the pattern itself contains a parenthesis followed by a quote.
    const std::regex element(
        R"re(<polyline class="track (\w+)" data-entity="(\d+)" data-name="([^"]*)"[^>]* points="([^"]*)"/>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
        Polyline p{(*it)[1], (*it)[3], {}};
        // Copied into a named string because the inner iterator refers to its characters for as
        // long as the loop runs.
        const std::string points = (*it)[4];
        const std::regex pair(R"(([-0-9.]+),([-0-9.]+))");
        for (auto q = std::sregex_iterator(points.begin(), points.end(), pair); q != std::sregex_iterator(); ++q) {
            p.points.emplace_back(std::stod((*q)[1]), std::stod((*q)[2]));
        }
        const std::string key = (*it)[1].str() + ":" + (*it)[2].str();
        // Fails the test without stopping it; the later of two tracks with one key then replaces
        // the earlier.
        EXPECT_FALSE(out.contains(key)) << "two tracks for " << key;
        out[key] = p;
    }
    return out;
}

// The pixel position of the tick labelled `value` on an axis ("x" or "y").
double tick(const std::string& svg, const std::string& axis, const std::string& value) {
    // The label has to fill the whole text element, so asking for "10" finds neither "-10" nor
    // "100".
    const std::regex label("<text class=\"tick-" + axis + "\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>" +
                           value + "</text>");
    std::smatch m;
    if (!std::regex_search(svg, m, label)) {
        // An ASSERT cannot be used in a function that returns a value, so a missing tick is
        // recorded as a failure and -1 is returned to let the caller go on.
        ADD_FAILURE() << "no tick " << value << " on " << axis;
        return -1;
    }
    // An x tick is placed by its x attribute, the first group, and a y tick by its y attribute,
    // the second.
    return std::stod(m[axis == "x" ? 1 : 2]);
}

// Draws recorded_tracks and reads the picture back. World places are checked against the picture's
// own tick labels rather than fixed pixels, so margins and size may change without breaking the
// test.
TEST(ViewProgram, TheSvgPictureHoldsOneTrackPerEntityAtItsWorldPlace) {
    test::ScratchDir dir;
    const std::string stream = dir.write("session.jsonl", recorded_tracks);
    const std::string picture = dir.file("session.svg");
    const test::ProcessResult r = test::run_process(view_program, {"--svg", picture, stream});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string svg = test::read_file(picture);
    // No file with the added .part suffix may remain once the picture is finished.
    EXPECT_FALSE(std::filesystem::exists(picture + ".part"));

    // It is well-formed XML (checked by a real parser where there is one).
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        // With --noout xmllint parses without printing the document; its exit status tells whether
        // the XML is well formed.
        const test::ProcessResult lint = test::run_process("/usr/bin/xmllint", {"--noout", picture});
        EXPECT_EQ(lint.exit_status, 0) << lint.err;
    }
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

    // One track per entity: the local avatar, two remotes (not the local
    // entity reported as a remote) and the vehicle.
    const auto tracks = polylines(svg);
    // Entity 9 is the one named by the "active" event, so its remote line at (99, 99) adds no
    // fifth track. These checks are ASSERTs because at() below throws on a missing key.
    ASSERT_EQ(tracks.size(), 4u) << svg;
    ASSERT_TRUE(tracks.contains("local:0"));
    ASSERT_TRUE(tracks.contains("remote:1"));
    ASSERT_TRUE(tracks.contains("remote:2"));
    ASSERT_TRUE(tracks.contains("vehicle:6"));
    EXPECT_EQ(tracks.at("remote:1").name, "bot-1");
    // An empty player_name is replaced by '#' and the entity id.
    EXPECT_EQ(tracks.at("remote:2").name, "#2");
    // Three poses at different places, x 0, 10 and 20, give three points; the vehicle's two
    // reports of the same place give one.
    EXPECT_EQ(tracks.at("local:0").points.size(), 3u);
    EXPECT_EQ(tracks.at("vehicle:6").points.size(), 1u);  // it never moved

    // bot-1 ends at world (10, 10): where the ticks labelled 10 stand, with
    // +y up the picture.
    const auto& bot = tracks.at("remote:1").points;
    // Has to stop the test on failure, since front() and back() need a vector that is not empty.
    ASSERT_EQ(bot.size(), 3u);
    EXPECT_NEAR(bot.back().first, tick(svg, "x", "10"), 0.11);
    EXPECT_NEAR(bot.back().second, tick(svg, "y", "10"), 0.11);
    EXPECT_NEAR(bot.front().first, tick(svg, "x", "0"), 0.11);
    EXPECT_NEAR(bot.front().second, tick(svg, "y", "0"), 0.11);
    // SVG's y grows downwards, so the higher world position has the smaller coordinate.
    EXPECT_LT(tick(svg, "y", "10"), tick(svg, "y", "0"));
    // Equal scale on both axes.
    EXPECT_NEAR(tick(svg, "x", "10") - tick(svg, "x", "0"), tick(svg, "y", "0") - tick(svg, "y", "10"), 0.2);

    // Names at the last positions, and a legend.
    EXPECT_NE(svg.find(">bot-1</text>"), std::string::npos);
    // The '>' and the closing tag around each label make it match a whole text element, not a part
    // of some longer one or an attribute.
    EXPECT_NE(svg.find(">you</text>"), std::string::npos);
    EXPECT_NE(svg.find(">vehicle 6</text>"), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"legend\">"), std::string::npos);
    EXPECT_NE(svg.find(">x (world units)</text>"), std::string::npos);
}

TEST(ViewProgram, NamesThatAreNotXmlTextKeepThePictureValid) {
    test::ScratchDir dir;
    const std::string stream = dir.write(
        "odd.jsonl",
        R"({"event":"remote","entity":1,"generation":1,"x":1,"y":2,"player_name":"<a&b>\"\u0001\u00e9)" "\xff" R"(\u007f\u009b\uffff","z":0,"frame":1,"heading":0})" "\n");
    const std::string picture = dir.file("odd.svg");
    ASSERT_EQ(test::run_process(view_program, {"--svg", picture, stream}).exit_status, 0);
    const std::string svg = test::read_file(picture);
    // Control characters as the terminal shows them (^A, ^?, M-^[), a byte
    // that is not UTF-8 and a character XML refuses as '?'.
    EXPECT_NE(svg.find(">&lt;a&amp;b&gt;&quot;^A\xc3\xa9?^?M-^[?</text>"), std::string::npos) << svg;
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        EXPECT_EQ(test::run_process("/usr/bin/xmllint", {"--noout", picture}).exit_status, 0);
    }
}

TEST(ViewProgram, PositionsNoClientCanSendAreLeftOutOfThePicture) {
    // Two players at the ends of what a double holds: their span is no
    // number, and every pixel of the picture would be "nan".
    test::ScratchDir dir;
    // The span from -1e308 to 1e308 would be 2e308, above the largest double of about 1.8e308, so
    // it overflows to infinity. The third player has an ordinary position and shows that the rest
    // of the stream is still drawn.
    const std::string stream = dir.write(
        "far.jsonl",
        R"({"event":"remote","entity":1,"generation":1,"x":1e308,"y":0,"player_name":"far-east","z":0,"frame":1,"heading":0}
{"event":"remote","entity":2,"generation":1,"x":-1e308,"y":0,"player_name":"far-west","z":0,"frame":1,"heading":0}
{"event":"remote","entity":3,"generation":1,"x":4,"y":2,"player_name":"near","z":0,"frame":1,"heading":0}
)");
    const std::string picture = dir.file("far.svg");
    ASSERT_EQ(test::run_process(view_program, {"--svg", picture, stream}).exit_status, 0);
    const std::string svg = test::read_file(picture);
    // Looks inside attribute values, where coordinates stand; each match has to begin at an
    // opening quote and may not run past the closing one.
    EXPECT_FALSE(std::regex_search(svg, std::regex("=\"[^\"]*(nan|inf)"))) << svg;
    const auto tracks = polylines(svg);
    // Both far players are gone and "near" is left; the ASSERT also keeps begin() below from being
    // used on an empty map.
    ASSERT_EQ(tracks.size(), 1u) << svg;
    EXPECT_EQ(tracks.begin()->second.name, "near");
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        EXPECT_EQ(test::run_process("/usr/bin/xmllint", {"--noout", picture}).exit_status, 0);
    }
}

} // namespace
} // namespace ravo
