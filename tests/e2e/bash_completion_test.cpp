// The bash completions offer exactly the options each program has: the
// server's, the load tester's and the viewer's as their --help lists them
// (those scripts are printed by the programs themselves when they are
// built), the client's as its man page does.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/process/process.hpp"

namespace ravo {
namespace {

const std::string completions = RAVO_SOURCE_DIR "/deploy/bash-completion/";
const std::string made_completions = RAVO_BIN_DIR "/../bash-completion/";

// The words the completion function offers for the command line `before`
// (whole words) followed by the word `current` being completed.
std::set<std::string> offered(const std::string& program, const std::string& function,
                              const std::string& before, const std::string& current = "") {
    const std::string folder = program == "ravo-client" ? completions : made_completions;
    const std::string script = "source '" + folder + program + "'\n"
                               "COMP_WORDS=(" + program + " " + before + " '" + current + "')\n"
                               "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n" +
                               function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const test::ProcessResult result = test::run_process("/bin/bash", {"--noprofile", "--norc", "-c", script});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::set<std::string> words_offered;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            words_offered.insert(line);
        }
    }
    return words_offered;
}

std::set<std::string> options_in(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
        found.insert(name);
    }
    return found;
}

std::set<std::string> listed_without(std::set<std::string> all, const std::set<std::string>& left_out) {
    for (const std::string& name : left_out) {
        all.erase(name);
    }
    return all;
}

TEST(BashCompletion, ServerOptionsAreThoseOfItsHelp) {
    const test::ProcessResult help = test::run_process(RAVO_BIN_DIR "/ravo-server", {"--help"});
    const std::set<std::string> listed = options_in(help.out, std::regex(R"(^  (--[a-z-]+))", std::regex::multiline));
    EXPECT_GE(listed.size(), 18u);
    EXPECT_EQ(offered("ravo-server", "_ravo_server", ""), listed);
    // --help and --version stand alone: not offered after other options.
    const std::set<std::string> later = offered("ravo-server", "_ravo_server", "--port 0");
    EXPECT_EQ(later.count("--help"), 0u);
    EXPECT_EQ(later.count("--bots"), 1u);
    EXPECT_EQ(offered("ravo-server", "_ravo_server", "--require-tls"), (std::set<std::string>{"0", "1"}));
    EXPECT_EQ(offered("ravo-server", "_ravo_server", "--require", "gameplay,sh"),
              (std::set<std::string>{"gameplay,shared-world"}));
    // The value after '=' (bash makes "--require-tls=1" three words).
    EXPECT_EQ(offered("ravo-server", "_ravo_server", "--require-tls", "="), (std::set<std::string>{"0", "1"}));
    EXPECT_EQ(offered("ravo-server", "_ravo_server", "--require-tls =", "1"), (std::set<std::string>{"1"}));
    EXPECT_EQ(offered("ravo-server", "_ravo_server", "--port = 0", "--bo"), (std::set<std::string>{"--bots"}));
    // A value that looks like an option is the value of the one before.
    EXPECT_EQ(offered("ravo-server", "_ravo_server", "--key-dir --port"), listed_without(listed, {"--help", "--version"}));
}

TEST(BashCompletion, ViewOptionsAreThoseOfItsHelp) {
    const test::ProcessResult help = test::run_process(RAVO_BIN_DIR "/ravo-view", {"--help"});
    std::set<std::string> listed = options_in(help.out, std::regex(R"(^  (?:-h, )?(--[a-z-]+))", std::regex::multiline));
    EXPECT_EQ(listed, (std::set<std::string>{"--svg", "--max-fps", "--help", "--version"}));
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "", "-"), listed);
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "--max-fps 5", "--"), (std::set<std::string>{"--svg", "--max-fps"}));
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "--max-fps"), (std::set<std::string>{"10", "20", "30", "60"}));
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "--max-fps", "="), (std::set<std::string>{"10", "20", "30", "60"}));
    // --svg: SVG files and folders; the input: any file.
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "--svg", RAVO_SOURCE_DIR "/docs/ravo-view-t"),
              (std::set<std::string>{RAVO_SOURCE_DIR "/docs/ravo-view-tracks.svg"}));
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "--svg", RAVO_SOURCE_DIR "/docs/ravo-view-m"), std::set<std::string>{});
    EXPECT_EQ(offered("ravo-view", "_ravo_view", "--svg x.svg", RAVO_SOURCE_DIR "/docs/ravo-view-m"),
              (std::set<std::string>{RAVO_SOURCE_DIR "/docs/ravo-view-map.txt"}));
}

TEST(BashCompletion, SwarmOptionsAndCommandsAreThoseOfItsHelp) {
    const test::ProcessResult help = test::run_process(RAVO_BIN_DIR "/ravo-swarm", {"--help"});
    const std::set<std::string> listed =
        options_in(help.out, std::regex(R"(^  (--[a-z0-9-]+))", std::regex::multiline));
    EXPECT_GE(listed.size(), 33u);
    EXPECT_EQ(listed.count("--max-join-ms-p95"), 1u);
    std::set<std::string> first = listed;
    first.insert({"merge", "report"});
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", ""), first);
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "--port 1"), listed_without(listed, {"--help", "--version"}));
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "--tls"), (std::set<std::string>{"0", "1"}));
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "--arrival-rate", "6"), (std::set<std::string>{"60/m"}));
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "--sessions", "="), std::set<std::string>{});
    // After a command: its files (summaries for merge, any JSON output for
    // report), and folders; never options.
    const std::string corpus = RAVO_SOURCE_DIR "/fuzz/corpus/view_stream/";
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "report", corpus + "s"),
              (std::set<std::string>{corpus + "session.jsonl"}));
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "merge", corpus + "s"), std::set<std::string>{});
    const std::string check = RAVO_SOURCE_DIR "/deploy/kubernetes/check/package.";
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "merge a.json", check), (std::set<std::string>{check + "json"}));
    EXPECT_EQ(offered("ravo-swarm", "_ravo_swarm", "merge", "--"), std::set<std::string>{});
}

TEST(BashCompletion, ClientOptionsAreThoseOfItsManPage) {
    std::ifstream page(RAVO_SOURCE_DIR "/man/ravo-client.1");
    std::stringstream text;
    text << page.rdbuf();
    const std::string whole = text.str();
    const std::string options_section = whole.substr(whole.find(".SH OPTIONS"),
                                                     whole.find(".SH EVENTS") - whole.find(".SH OPTIONS"));
    // Every option named in a tag line (the line after .TP or .TQ).
    std::string tags;
    const std::regex tag_line(R"((?:\.TP|\.TQ)\n(\.BI? [^\n]*))");
    for (auto it = std::sregex_iterator(options_section.begin(), options_section.end(), tag_line);
         it != std::sregex_iterator(); ++it) {
        tags += (*it)[1].str() + "\n";
    }
    const std::set<std::string> documented = options_in(tags, std::regex(R"((\\-\\-[a-z][a-z\\-]*))"));
    EXPECT_GE(documented.size(), 40u);
    EXPECT_EQ(offered("ravo-client", "_ravo_client", ""), documented);
    // Names at odd positions only: after a name comes its value.
    EXPECT_EQ(offered("ravo-client", "_ravo_client", "--adapter"),
              (std::set<std::string>{"marker", "limited", "walking-marker", "gait-marker"}));
    EXPECT_EQ(offered("ravo-client", "_ravo_client", "--query 1", "--ti"), (std::set<std::string>{"--timeout-ms"}));
}

} // namespace
} // namespace ravo
