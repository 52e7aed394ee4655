#pragma once

// One program's command line, described once (with CLI11): the parser,
// --help, --version and the bash completion all come from this description.
//
// The rules every program shares: an option's value follows as the next
// word or after '=' (--port 0, --port=0, --data= for an empty value); a
// later value replaces an earlier one; --help and --version end the
// parsing, what follows them is not looked at; "--" ends the options.
// Messages name the option; their wording is each program's own (Wording),
// but for "OPTION takes no value" (--help=1). A command ("merge FILE...")
// is the first word; every word after it is its argument, as it is.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/cli/completion.hpp"
#include "shared/text/parse_number.hpp"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace ravo::cli {

// A command line that cannot be used; what() is the whole message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a command line asks for.
enum class Request { run, help, version, completion };

// The sentences of a program's refusals.
struct Wording {
    std::function<std::string(const std::string& option)> missing_value;
    std::function<std::string(const std::string& option)> unknown_option;
    // A word that is neither an option, a value nor an argument taken.
    std::function<std::string(const std::string& word)> extra_word;
    // Why `text` is not a number of min..max; "OPTION: " goes before it.
    std::function<std::string(NumberFault fault, const std::string& text, std::uint32_t min,
                              std::uint32_t max)>
        bad_number;
};

struct Program {
    std::string name;      // "ravo-server"
    std::string synopsis;  // the usage lines, "usage: ..." up to the last newline
    std::string about;     // paragraphs after the synopsis, wrapped, ending in a newline
    std::string footer;    // paragraphs after the options; may be empty
    Wording wording;
    std::string help_names = "--help";  // "-h,--help" for -h as well
};

class HelpFormat;

class CommandLine {
public:
    // Takes a value and stores it; may raise UsageError (the whole
    // message) or any other std::exception (its what() follows "OPTION: ").
    using Take = std::function<void(const std::string& value)>;

    explicit CommandLine(Program program);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // An option with a value. `kind` names the value in the help (DIR,
    // FILE, ...); `shown` is the default the help shows ("" for none).
    void value(const std::string& name, const std::string& kind, const std::string& help,
               const std::string& shown, Take take, Completion completion = {});
    // A text option stored as given.
    void text(const std::string& name, std::string& target, const std::string& kind,
                      const std::string& help, const std::string& shown, Completion completion = {});
    // A decimal number of min..max (read_number's rules); the help shows
    // the range as its kind (or `kind` when given) and the target's value
    // as the default.
    void number(const std::string& name, std::uint32_t& target, std::uint32_t min, std::uint32_t max,
                const std::string& help, Completion completion = {}, const std::string& kind = {});
    // 0 or 1.
    void switch_option(const std::string& name, bool& target, const std::string& help);
    // Takes the words after a command.
    using TakeAll = std::function<void(const std::vector<std::string>& words)>;
    // A command: the first word `name`, then its words, `kind` in the help
    // ("FILE..."), each completed as `completion` says.
    void command(const std::string& name, const std::string& kind, const std::string& help, TakeAll take,
                 Completion completion = {});

    // The one argument that is not an option (an input file).
    void argument(const std::string& name, std::string& target, const std::string& help,
                          const std::string& shown, Completion completion = {});

    // Parses the arguments after the program's name; raises UsageError.
    Request parse(std::vector<std::string> args);

    // The text of --help, --version or the completion script.
    std::string text(Request request) const;

    const Program& program() const { return program_; }
    const CLI::App& app() const { return *app_; }
    // How the values of `option` complete.
    const Completion& completion_of(const CLI::Option& option) const;
    // How the words after `command` complete.
    const Completion& completion_of(const CLI::App& command) const;

private:
    void stop_with(const std::string& names, Request request, const std::string& help, bool shown);
    std::string refusal_of_extra(const std::vector<std::string>& args) const;
    std::string refusal_of_mismatch(const std::vector<std::string>& args, const std::string& what) const;

    Program program_;
    std::unique_ptr<CLI::App> app_;
    std::shared_ptr<HelpFormat> help_format_;
    std::map<const CLI::Option*, Completion> completions_;
    std::map<const CLI::App*, Completion> command_completions_;
    std::map<std::string, TakeAll> commands_;
    Request request_ = Request::run;
};

// Writes the text of a request on standard output; 0, or 1 when it could
// not be written.
int write_text(const std::string& text);

} // namespace ravo::cli
