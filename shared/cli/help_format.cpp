/*
 * Lays out the text that CLI11 asks for through the app's formatter. make_help walks the options
 * and commands, names_of builds the left column, and entry pads it and wraps the help beside it.
 * Command kinds must be registered before the help is asked for.
 */
#include "shared/cli/help_format.hpp"

#include <CLI/CLI.hpp>

#include <sstream>

namespace ravo::cli {

namespace {

// Both count bytes from the start of the line.
constexpr std::size_t help_column = 30;
constexpr std::size_t line_width = 79;

// "  NAMES KIND", then `help` in words wrapped from help_column.
std::string entry(const std::string& names, const std::string& help) {
    std::string out = "  " + names;
    std::istringstream words(help);
    std::string word;
    std::size_t column = out.size();
    bool first = true;
    auto new_line = [&] {
        out += "\n" + std::string(help_column, ' ');
        column = help_column;
    };
    // At least two spaces must separate names from help: 26 bytes of names end at column 28 and
    // fit, 27 push the help to the next line.
    if (column + 2 > help_column) {
        new_line();
    } else {
        out += std::string(help_column - column, ' ');
        column = help_column;
    }
    while (words >> word) {
        // At column 70 a word of 8 ends at 79 and fits; one of 9 wraps. A word is not split,
        // however long. Reading by whitespace also folds newlines in the help into single spaces.
        if (!first && column + 1 + word.size() > line_width) {
            new_line();
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + "\n";
}

std::string names_of(const CLI::Option& option) {
    if (option.get_positional()) {
        return option.get_name(true);
    }
    std::string names;
    for (const std::string& name : option.get_snames()) {
        names += "-" + name + ", ";
    }
    for (const std::string& name : option.get_lnames()) {
        names += "--" + name + ", ";
    }
    // Drops the last ", ", so at least one name is required, which CLI11 ensures for an option
    // that is not positional.
    names.resize(names.size() - 2);
    const std::string kind = option.get_type_name();
    return option.get_items_expected_min() > 0 && !kind.empty() ? names + " " + kind : names;
}

} // namespace

std::string HelpFormat::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
    std::string out = synopsis_ + "\n" + app->get_description() + "\n" + "options (default in brackets):\n";
    const auto shown = app->get_options([](const CLI::Option* option) { return !option->get_group().empty(); });
    // Arguments first, then options with values, then those without.
    for (int pass = 0; pass < 3; ++pass) {
        // Within a pass the order of declaration is kept.
        for (const CLI::Option* option : shown) {
            const int order = option->get_positional() ? 0 : option->get_items_expected_min() > 0 ? 1 : 2;
            if (order != pass) {
                continue;
            }
            std::string help = option->get_description();
            if (!option->get_default_str().empty()) {
                help += " [" + option->get_default_str() + "]";
            }
            out += entry(names_of(*option), help);
        }
    }
    // The filter makes CLI11 return declared subcommands, disabled ones included; without an
    // argument it returns only those parsed.
    const std::vector<const CLI::App*> commands = app->get_subcommands([](const CLI::App*) { return true; });
    if (!commands.empty()) {
        out += "\ncommands:\n";
    }
    for (const CLI::App* command : commands) {
        const auto kind = command_kinds_.find(command);
        const std::string names =
            command->get_name() + (kind == command_kinds_.end() || kind->second.empty() ? "" : " " + kind->second);
        out += entry(names, command->get_description());
    }
    const std::string footer = app->get_footer();
    if (!footer.empty()) {
        out += "\n" + footer;
    }
    return out;
}

} // namespace ravo::cli
