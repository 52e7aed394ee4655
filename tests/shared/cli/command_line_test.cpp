/*
 * Feeds argument lists to a CommandLine and checks the values that land in the bound variables,
 * the Request that comes back, and the exact wording of refusals, help and completion script. One
 * helper builds the program's texts, another binds options to a struct the caller owns, and a
 * parse then writes into that struct. Refusals travel as exceptions, which the tests turn into
 * strings to compare. A second set of helpers does the same for a program with a command, and the
 * last test calls the number reader directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/cli/command_line.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::cli {
namespace {

// A small program with each kind of option.
struct Sample {
    std::string name = "x";
    std::uint32_t count = 3;
    bool on = false;
    std::string input = "-";
};

Program sample_program() {
    Program program;
    program.name = "ravo-sample";
    program.synopsis = "usage: ravo-sample [--name value]... [INPUT]\n";
    program.about = "A sample.\n";
    program.footer = "The end.\n";
    program.wording.missing_value = [](const std::string& o) { return "missing " + o; };
    program.wording.unknown_option = [](const std::string& o) { return "unknown " + o; };
    program.wording.extra_word = [](const std::string& w) { return "extra " + w; };
    // The fault is printed as its enum value, so the expected strings depend on the order of
    // NumberFault: 1 is not_digits, 2 is above_32_bits and 3 is outside_limits. The "--count: "
    // seen in front of the refusals is added by the CommandLine, not here.
    program.wording.bad_number = [](NumberFault fault, const std::string& text, std::uint32_t min,
                                    std::uint32_t max) {
        return std::to_string(static_cast<int>(fault)) + " " + text + " " + std::to_string(min) + "-" +
               std::to_string(max);
    };
    return program;
}

// Options are bound by reference, so the sample must outlive the parsing. The order of these calls
// is the order in which the help and the completion script list the options.
void describe(CommandLine& line, Sample& sample) {
    line.argument("INPUT", sample.input, "the input", "-", Completion::file());
    line.text("--name", sample.name, "NAME", "a name", sample.name, Completion::of({"a", "b"}));
    line.number("--count", sample.count, 1, 9, "a count");
    line.switch_option("--on", sample.on, "a switch");
    // A callback refuses a value by throwing, and the line puts the option's name in front of the
    // message: "ab" has two characters, which gives "--odd: not odd".
    line.value("--odd", "N", "an odd word", "", [](const std::string& v) {
        if (v.size() % 2 == 0) throw std::invalid_argument("not odd");
    });
}

// An exception from parse passes straight through, which refusal relies on. A wrong Request is
// just a recorded failure, and the sample is still returned.
Sample parsed(const std::vector<std::string>& args, Request expected = Request::run) {
    Sample sample;
    CommandLine line(sample_program());
    describe(line, sample);
    EXPECT_EQ(line.parse(args), expected);
    return sample;
}

std::string refusal(const std::vector<std::string>& args) {
    return test::error_of([&] { parsed(args); });
}

TEST(CommandLine, BothFormsOfAValue) {
    EXPECT_EQ(parsed({"--name", "y"}).name, "y");
    EXPECT_EQ(parsed({"--name=y"}).name, "y");
    // The word is split at the first equals sign, so the later one stays in the value.
    EXPECT_EQ(parsed({"--name=a=b"}).name, "a=b");
    // Nothing after the equals sign is an empty value, not a missing one.
    EXPECT_EQ(parsed({"--name="}).name, "");
    // The word after a value option is taken as it stands, even when it is the name of another
    // option.
    EXPECT_EQ(parsed({"--name", "--count"}).name, "--count");
    // A repeated option is no error; the last value, here 8, wins.
    EXPECT_EQ(parsed({"--count=7", "--count", "8"}).count, 8u);
    EXPECT_TRUE(parsed({"--on=1"}).on);
    EXPECT_EQ(parsed({"in"}).input, "in");
    // A bare "--" ends the options, so a word with a leading dash can be the INPUT.
    EXPECT_EQ(parsed({"--", "-in"}).input, "-in");
    EXPECT_EQ(parsed({}).count, 3u);
}

TEST(CommandLine, RefusalsInTheProgramsWords) {
    EXPECT_EQ(refusal({"--count"}), "missing --count");
    EXPECT_EQ(refusal({"--count=x"}), "--count: 1 x 1-9");
    // Too many digits for 32 bits is reported as fault 2, ahead of the check against the limit 9.
    EXPECT_EQ(refusal({"--count", "99999999999"}), "--count: 2 99999999999 1-9");
    EXPECT_EQ(refusal({"--count", "10"}), "--count: 3 10 1-9");
    // A switch is read as a number from 0 to 1, so a bad value goes through the same bad_number
    // wording.
    EXPECT_EQ(refusal({"--on", "2"}), "--on: 3 2 0-1");
    EXPECT_EQ(refusal({"--odd", "ab"}), "--odd: not odd");
    EXPECT_EQ(refusal({"--what=1"}), "unknown --what");
    EXPECT_EQ(refusal({"a", "b"}), "extra b");
    EXPECT_EQ(refusal({"--help=1"}), "--help takes no value");
    // The first word refused is the one named.
    EXPECT_EQ(refusal({"--what", "--count", "x"}), "unknown --what");
    EXPECT_EQ(refusal({"--count", "x", "--what"}), "--count: 1 x 1-9");
}

TEST(CommandLine, HelpAndVersionEndTheLine) {
    parsed({"--help"}, Request::help);
    // Parsing stops at the request, so the unknown option behind it is never refused. In the next
    // case the trailing --count without a value is passed over likewise.
    parsed({"--version", "--what"}, Request::version);
    parsed({"--count", "2", "--help", "--count"}, Request::help);
    parsed({"--bash-completion"}, Request::completion);
    EXPECT_EQ(refusal({"--what", "--help"}), "unknown --what");
}

TEST(CommandLine, TextsFromTheDescription) {
    Sample sample;
    CommandLine line(sample_program());
    describe(line, sample);
    EXPECT_EQ(line.text(Request::version), std::string("ravo-sample ") + RAVO_VERSION + "\n");
    // An option with an empty default, such as --odd, gets no brackets.
    EXPECT_EQ(line.text(Request::help),
              "usage: ravo-sample [--name value]... [INPUT]\n"
              "\n"
              "A sample.\n"
              "\n"
              "options (default in brackets):\n"
              "  INPUT                       the input [-]\n"
              "  --name NAME                 a name [x]\n"
              "  --count 1-9                 a count [3]\n"
              "  --on 0|1                    a switch [0]\n"
              "  --odd N                     an odd word\n"
              "  --help                      print this text and exit\n"
              "  --version                   print the version and exit\n"
              "\n"
              "The end.\n");
    const std::string script = line.text(Request::completion);
    // The shell function is named after the program, with the dash turned into an underscore and
    // another put in front.
    EXPECT_NE(script.find("_ravo_sample() {"), std::string::npos);
    EXPECT_NE(script.find("--name|--count|--on|--odd) option=$word ;;"), std::string::npos) << script;
    EXPECT_NE(script.find("local options=\"--name --count --on --odd\""), std::string::npos);
    EXPECT_NE(script.find("options=\"$options --help --version\""), std::string::npos);
    EXPECT_NE(script.find("complete -F _ravo_sample ravo-sample\n"), std::string::npos);
}

// A program with commands besides its options.
struct Tool {
    std::uint32_t count = 3;
    std::string name;
    std::string command;
    std::vector<std::string> words;
};

// The command's handler keeps a reference to the tool, so the tool must outlive the returned line.
// No argument is described here, so a plain word that is not the command is refused as extra.
std::unique_ptr<CommandLine> tool_line(Tool& tool) {
    Program program = sample_program();
    program.name = "ravo-tool";
    program.synopsis = "usage: ravo-tool [--count N]\n       ravo-tool add FILE...\n";
    // An empty footer also drops the blank line before it; the help then ends with the commands.
    program.footer = {};
    auto line = std::make_unique<CommandLine>(program);
    line->number("--count", tool.count, 1, 9, "a count");
    line->text("--name", tool.name, "NAME", "a name", "");
    line->command(
        "add", "FILE...", "add the files up",
        [&tool](const std::vector<std::string>& words) {
            // A UsageError comes out with no prefix added, so the message names the command
            // itself.
            if (words.empty()) throw UsageError("add: give the files");
            tool.command = "add";
            tool.words = words;
        },
        Completion::file_named("*.json"));
    return line;
}

TEST(CommandLine, ACommandIsTheFirstWordAndTakesEveryWordAfterIt) {
    Tool tool;
    auto line = tool_line(tool);
    // What follows the command reaches the handler raw: --count leaves the count at 3, --help does
    // not change the Request, and even "--" is kept.
    EXPECT_EQ(line->parse({"add", "a.json", "--count", "--help", "-", "--"}), Request::run);
    EXPECT_EQ(tool.command, "add");
    EXPECT_EQ(tool.words, (std::vector<std::string>{"a.json", "--count", "--help", "-", "--"}));
    EXPECT_EQ(tool.count, 3u);

    Tool plain;
    EXPECT_EQ(tool_line(plain)->parse({"--name", "add"}), Request::run) << "a value named like a command";
    EXPECT_EQ(plain.name, "add");
    EXPECT_EQ(plain.command, "");
    Tool later;
    // Once an option has come first, "add" is no longer looked up as a command.
    EXPECT_EQ(test::error_of([&] { tool_line(later)->parse({"--count", "2", "add", "a.json"}); }), "extra add");
    Tool bare;
    EXPECT_EQ(test::error_of([&] { tool_line(bare)->parse({"add"}); }), "add: give the files");
    Tool asked;
    EXPECT_EQ(tool_line(asked)->parse({"--help", "add"}), Request::help);
}

TEST(CommandLine, CommandsInTheHelpAndTheCompletion) {
    Tool tool;
    auto line = tool_line(tool);
    EXPECT_EQ(line->text(Request::help),
              "usage: ravo-tool [--count N]\n"
              "       ravo-tool add FILE...\n"
              "\n"
              "A sample.\n"
              "\n"
              "options (default in brackets):\n"
              "  --count 1-9                 a count [3]\n"
              "  --name NAME                 a name\n"
              "  --help                      print this text and exit\n"
              "  --version                   print the version and exit\n"
              "\n"
              "commands:\n"
              "  add FILE...                 add the files up\n");
    const std::string script = line->text(Request::completion);
    EXPECT_NE(script.find("options=\"$options --help --version add\""), std::string::npos) << script;
    // Word 1 is the one right after the program's name, the same place where the parser accepts a
    // command.
    EXPECT_NE(script.find("        case ${COMP_WORDS[1]} in\n            add)\n"), std::string::npos) << script;
}

TEST(ReadNumber, Faults) {
    std::uint32_t value = 0;
    // Leading zeros are accepted and do not change the value.
    EXPECT_EQ(read_number("007", 1, 9, value), NumberFault::none);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(read_number("4294967295", 0, 0xFFFFFFFFu, value), NumberFault::none);
    EXPECT_EQ(value, 4294967295u);
    // Empty text is a fault, not zero, and neither a sign nor a trailing blank is skipped.
    EXPECT_EQ(read_number("", 0, 9, value), NumberFault::not_digits);
    EXPECT_EQ(read_number("+1", 0, 9, value), NumberFault::not_digits);
    EXPECT_EQ(read_number("1 ", 0, 9, value), NumberFault::not_digits);
    // One past the largest 32-bit value; the overflow is reported although the limit of 9 is
    // broken too.
    EXPECT_EQ(read_number("4294967296", 0, 9, value), NumberFault::above_32_bits);
    EXPECT_EQ(read_number("10", 0, 9, value), NumberFault::outside_limits);
}

} // namespace
} // namespace ravo::cli
