/*
 * Builds a CLI11 app from declared options, commands and an argument, then reads a line with it
 * and puts refusals into the program's own words. Number, switch and text options all go through
 * value, whose callback stores into the caller's target while the line is being read, so targets
 * must outlive parse. Help, version and completion flags leave CLI11 early by an exception, and
 * parse returns the request they recorded. Declarations come first, then parse, then text for
 * whatever was requested.
 */
#include "shared/cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "shared/cli/bash_completion.hpp"
#include "shared/cli/help_format.hpp"

namespace ravo::cli {

namespace {

// Returned by reference from both completion_of overloads when nothing is registered, so it needs
// static lifetime. Its kind is the default, Kind::nothing.
const Completion no_completion;

// The callback of a value option: the last value given to it (each one is
// taken as it is read), handed to `take`, refusals named after the option.
CLI::callback_t taking(const std::string& name, CommandLine::Take take) {
    // The order of the handlers matters: CLI::Error and UsageError both derive from
    // std::exception, so a catch of that type placed first would put the option's name before
    // messages that are already whole.
    return [name, take = std::move(take)](const CLI::results_t& values) {
        try {
            take(values.empty() ? std::string() : values.back());
        } catch (const CLI::Error&) {
            throw;
        } catch (const UsageError& error) {
            throw CLI::ValidationError(error.what());
        } catch (const std::exception& error) {
            // The two-argument form joins name and message: "--port" and "too big" become "--port:
            // too big". parse later turns it into a UsageError.
            throw CLI::ValidationError(name, error.what());
        }
        // False would make CLI11 report a failed conversion.
        return true;
    };
}

} // namespace

// program_ is declared before app_ in the class, so it is already filled when app_ reads about and
// name from it.
CommandLine::CommandLine(Program program)
    : program_(std::move(program)), app_(std::make_unique<CLI::App>(program_.about, program_.name)) {
    app_->set_help_flag();  // the default "-h,--help" reads the whole line first
    app_->allow_extras();   // refused here, with the program's own words
    app_->footer(program_.footer);
    // Kept under its own type as well as given to the app, because command() adds to it after this
    // point.
    help_format_ = std::make_shared<HelpFormat>(program_.synopsis);
    app_->formatter(help_format_);
    stop_with(program_.help_names, Request::help, "print this text and exit", true);
    stop_with("--version", Request::version, "print the version and exit", true);
    stop_with("--bash-completion", Request::completion, "", false);
}

// Defined here because the header only forward-declares CLI::App, and unique_ptr needs the
// complete type to delete it.
CommandLine::~CommandLine() = default;

// Declares a flag that ends parsing. The callback records the request before it throws, since
// parse catches CLI::Success and returns request_. It captures this, which holds because the class
// cannot be copied.
void CommandLine::stop_with(const std::string& names, Request request, const std::string& help,
                            bool shown) {
    CLI::Option* flag = app_->add_flag_callback(
        names,
        [this, request] {
            request_ = request;
            throw CLI::Success();
        },
        help);
    // trigger_on_parse runs the callback as soon as the flag is read, so later words are not
    // looked at. Without flag overrides "--help=1" becomes an ArgumentMismatch, which
    // refusal_of_mismatch words.
    flag->trigger_on_parse()->disable_flag_override();
    if (!shown) {
        // An empty group is the mark by which both the help and the bash completion leave an
        // option out.
        flag->group("");
    }
}

// The base of the other value options. Each value is taken as it is read, so one stored before a
// later word is refused stays stored. TakeLast is needed because CLI11 by default refuses a
// repeated option.
void CommandLine::value(const std::string& name, const std::string& kind, const std::string& help,
                        const std::string& shown, Take take, Completion completion) {
    CLI::Option* option = app_->add_option(name, taking(name, std::move(take)), help);
    option->type_name(kind)->default_str(shown)->trigger_on_parse()->multi_option_policy(
        CLI::MultiOptionPolicy::TakeLast);
    // The app owns its options and keeps them at fixed addresses, so the pointer can serve as the
    // key.
    completions_[option] = std::move(completion);
}

void CommandLine::text(const std::string& name, std::string& target, const std::string& kind,
                       const std::string& help, const std::string& shown, Completion completion) {
    value(
        name, kind, help, shown, [&target](const std::string& v) { target = v; }, std::move(completion));
}

void CommandLine::number(const std::string& name, std::uint32_t& target, std::uint32_t min,
                         std::uint32_t max, const std::string& help, Completion completion,
                         const std::string& kind) {
    // Held by reference in the callback; it lives in program_, as long as the callback does.
    const Wording& wording = program_.wording;
    // The default is read from target now, so target must hold it before this call. With min 1 and
    // max 10 and no kind given, the help shows "1-10".
    value(
        name, kind.empty() ? std::to_string(min) + "-" + std::to_string(max) : kind, help, std::to_string(target),
        [&target, &wording, min, max, name](const std::string& v) {
            std::uint32_t number = 0;
            const NumberFault fault = read_number(v, min, max, number);
            if (fault != NumberFault::none) {
                throw UsageError(name + ": " + wording.bad_number(fault, v, min, max));
            }
            // Reached only without a fault, so a refused value leaves target as it was.
            target = number;
        },
        std::move(completion));
}

void CommandLine::switch_option(const std::string& name, bool& target, const std::string& help) {
    const Wording& wording = program_.wording;
    value(
        name, "0|1", help, target ? "1" : "0",
        [&target, &wording, name](const std::string& v) {
            std::uint32_t number = 0;
            const NumberFault fault = read_number(v, 0, 1, number);
            if (fault != NumberFault::none) {
                throw UsageError(name + ": " + wording.bad_number(fault, v, 0, 1));
            }
            target = number == 1;
        },
        Completion::of({"0", "1"}));
}

// The CLI11 subcommand exists for the help and the completion; the handler that runs is the one in
// commands_, which parse looks up itself.
void CommandLine::command(const std::string& name, const std::string& kind, const std::string& help, TakeAll take,
                          Completion completion) {
    CLI::App* command = app_->add_subcommand(name, help);
    // Taken by parse() as the first word only: elsewhere the name is a
    // word like any other.
    command->disabled();
    help_format_->command_kind(*command, kind);
    command_completions_[command] = std::move(completion);
    commands_[name] = std::move(take);
}

void CommandLine::argument(const std::string& name, std::string& target, const std::string& help,
                           const std::string& shown, Completion completion) {
    // Bound straight to target without trigger_on_parse, so it is stored after the whole line is
    // read, and not at all when --help stops the parsing.
    CLI::Option* option = app_->add_option(name, target, help);
    option->default_str(shown);
    completions_[option] = std::move(completion);
}

const Completion& CommandLine::completion_of(const CLI::Option& option) const {
    const auto found = completions_.find(&option);
    return found == completions_.end() ? no_completion : found->second;
}

const Completion& CommandLine::completion_of(const CLI::App& command) const {
    const auto found = command_completions_.find(&command);
    return found == command_completions_.end() ? no_completion : found->second;
}

// Words the refusal for the first word CLI11 could not place, or returns an empty string when
// there is none; parse tests for that.
std::string CommandLine::refusal_of_extra(const std::vector<std::string>& args) const {
    std::vector<std::string> extra = app_->remaining();
    // The first "--" ends the options; it is no extra word.
    const bool marked = std::find(args.begin(), args.end(), "--") != args.end();
    if (marked) {
        const auto mark = std::find(extra.begin(), extra.end(), "--");
        if (mark != extra.end()) {
            extra.erase(mark);
        }
    }
    if (extra.empty()) {
        return {};
    }
    const std::string& word = extra.front();
    // A lone "-" counts as a plain word. "--colour=red" is reported as "--colour".
    if (word.size() > 1 && word[0] == '-') {
        return program_.wording.unknown_option(word.substr(0, word.find('=')));
    }
    return program_.wording.extra_word(word);
}

// Finds the likely cause of a mismatch. "--help=1" gives "--help takes no value"; a line ending in
// "--port" with no value gives missing_value. Otherwise CLI11's own text is returned.
std::string CommandLine::refusal_of_mismatch(const std::vector<std::string>& args, const std::string& what) const {
    // A value given to --help or --version.
    for (const std::string& word : args) {
        if (word == "--") {
            break;
        }
        const std::size_t equals = word.find('=');
        const CLI::Option* option =
            equals == std::string::npos ? nullptr : app_->get_option_no_throw(word.substr(0, equals));
        if (option != nullptr && option->get_items_expected_min() == 0) {
            return word.substr(0, equals) + " takes no value";
        }
    }
    // Values are taken whatever they look like, so only the last word can
    // lack its own.
    const CLI::Option* last = args.empty() ? nullptr : app_->get_option_no_throw(args.back());
    if (last != nullptr && last->get_items_expected_min() > 0) {
        return program_.wording.missing_value(args.back());
    }
    return what;
}

Request CommandLine::parse(std::vector<std::string> args) {
    // Clears what an earlier parse may have left.
    request_ = Request::run;
    // A command's words are its own, whatever they look like.
    if (!args.empty()) {
        const auto command = commands_.find(args.front());
        if (command != commands_.end()) {
            // Runs outside the try below, so whatever the handler throws reaches the caller
            // unchanged.
            command->second(std::vector<std::string>(args.begin() + 1, args.end()));
            return request_;
        }
    }
    // "--name=" is an empty value, as getopt_long has it (CLI11 would take
    // the next word instead). Words that are values are left alone.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            break;
        }
        const std::size_t equals = word.find('=');
        // A copy, because word refers into args and must not be used once args is changed below.
        const std::string name = word.substr(0, equals);
        const CLI::Option* option = word.starts_with("-") ? app_->get_option_no_throw(name) : nullptr;
        if (option == nullptr || option->get_items_expected_min() == 0) {
            continue;
        }
        if (equals == std::string::npos) {
            // Skipping it keeps "--data --port=" whole: "--port=" is the value of --data and is
            // not split.
            ++i;  // its value
        } else if (equals + 1 == word.size()) {
            // "--data=" has its '=' at 6 and size 7, so it becomes "--data" and an empty word,
            // which the increment then steps over.
            args[i] = name;
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
            ++i;
        }
    }
    // CLI11 takes a vector in reverse order and consumes it; args stays intact for the refusals.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // Success and ArgumentMismatch derive from ParseError, so they have to be caught before
        // it.
        app_->parse(reversed);
    } catch (const CLI::Success&) {
        // --help or --version: a word refused before it still counts.
    } catch (const CLI::ArgumentMismatch& error) {
        // An unplaced word is reported ahead of the mismatch.
        std::string refusal = refusal_of_extra(args);
        if (refusal.empty()) {
            refusal = refusal_of_mismatch(args, error.what());
        }
        throw UsageError(refusal);
    } catch (const CLI::ParseError& error) {
        const std::string refusal = refusal_of_extra(args);
        throw UsageError(refusal.empty() ? error.what() : refusal);
    }
    // allow_extras makes CLI11 accept unplaced words silently, so this check is what refuses them,
    // also after --help.
    const std::string refusal = refusal_of_extra(args);
    if (!refusal.empty()) {
        throw UsageError(refusal);
    }
    return request_;
}

std::string CommandLine::text(Request request) const {
    switch (request) {
    case Request::help:
        return app_->help();
    case Request::version:
        return program_.name + " " + RAVO_VERSION + "\n";
    case Request::completion:
        return bash_completion(*this);
    case Request::run:
        break;
    }
    return {};
}

int write_text(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Output is buffered, so a failed write may show only at the flush; both results count.
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace ravo::cli
