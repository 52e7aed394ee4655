#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace ravo::cli {

// The --help text of every program: the synopsis, the paragraphs about
// the program, then one entry per argument and option, "  NAME KIND" and
// its help wrapped from column 30, the default in brackets, and the footer.
class HelpFormat : public CLI::Formatter {
public:
    explicit HelpFormat(std::string synopsis) : synopsis_(std::move(synopsis)) {}

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

private:
    std::string synopsis_;
};

} // namespace ravo::cli
