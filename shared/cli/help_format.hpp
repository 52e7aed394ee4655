#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <string>

namespace ravo::cli {

// The --help text of every program: the synopsis, the paragraphs about
// the program, then one entry per argument and option, "  NAME KIND" and
// its help wrapped from column 30, the default in brackets, the commands
// ("  NAME KIND" and their help) and the footer.
class HelpFormat : public CLI::Formatter {
public:
    explicit HelpFormat(std::string synopsis) : synopsis_(std::move(synopsis)) {}

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

    // What follows the name of `command` in the help: "FILE...".
    void command_kind(const CLI::App& command, std::string kind) { command_kinds_[&command] = std::move(kind); }

private:
    std::string synopsis_;
    std::map<const CLI::App*, std::string> command_kinds_;
};

} // namespace ravo::cli
