#include "shared/cli/bash_completion.hpp"

#include <CLI/CLI.hpp>

#include "shared/cli/command_line.hpp"

namespace ravo::cli {

namespace {

std::string joined(const std::vector<std::string>& words, const std::string& between) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : between) + word;
    }
    return out;
}

// The bash commands that fill COMPREPLY with values completing $cur.
std::string values_of(const Completion& completion, const std::string& indent) {
    switch (completion.kind) {
    case Completion::Kind::nothing:
        break;
    case Completion::Kind::words:
        return "COMPREPLY=($(compgen -W \"" + joined(completion.words, " ") + "\" -- \"$cur\"))";
    case Completion::Kind::word_list:
        // a comma-separated list: the last item is completed
        return "local done_part=${cur%\"${cur##*,}\"}\n" + indent +
               "COMPREPLY=($(compgen -P \"$done_part\" -W \"" +
               joined(completion.words, " ") + "\" -- \"${cur##*,}\"))";
    case Completion::Kind::directories:
        return "compopt -o filenames 2>/dev/null\n" + indent +
               "COMPREPLY=($(compgen -d -- \"$cur\"))";
    case Completion::Kind::files:
        return "compopt -o filenames 2>/dev/null\n" + indent +
               "COMPREPLY=($(compgen -f -- \"$cur\"))";
    case Completion::Kind::files_named:
        return "compopt -o filenames 2>/dev/null\n" + indent +
               "COMPREPLY=($(compgen -f -X '!" + completion.pattern +
               "' -- \"$cur\") $(compgen -d -- \"$cur\"))";
    }
    return "COMPREPLY=()";
}

} // namespace

std::string bash_completion(const CommandLine& line) {
    const std::string& program = line.program().name;
    std::string function = "_" + program;
    for (char& c : function) {
        if (c == '-') c = '_';
    }
    std::vector<std::string> with_value;
    std::vector<std::string> alone;  // --help, --version
    std::string cases;
    const CLI::Option* argument = nullptr;
    for (const CLI::Option* option : line.app().get_options()) {
        if (option->get_group().empty()) {
            continue;  // not shown in the help either
        }
        if (option->get_positional()) {
            argument = option;
            continue;
        }
        std::vector<std::string> names;
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        if (option->get_items_expected_min() == 0) {
            alone.insert(alone.end(), names.begin(), names.end());
            continue;
        }
        with_value.insert(with_value.end(), names.begin(), names.end());
        cases += "        " + joined(names, "|") + ")\n            " + values_of(line.completion_of(*option), "            ") +
                 " ;;\n";
    }
    std::vector<std::string> commands;
    std::string command_cases;
    for (const CLI::App* command : line.app().get_subcommands([](const CLI::App*) { return true; })) {
        commands.push_back(command->get_name());
        command_cases += "            " + command->get_name() + ")\n                " +
                         values_of(line.completion_of(*command), "                ") + "\n                return ;;\n";
    }
    std::string script =
        "# bash completion for " + program + ", made from its option table by\n"
        "# `" + program + " --bash-completion`: do not edit.\n" +
        function + "() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} option= word i\n";
    if (!commands.empty()) {
        script +=
            "    # The words after a command (the first word).\n"
            "    if (( COMP_CWORD > 1 )); then\n"
            "        case ${COMP_WORDS[1]} in\n" +
            command_cases +
            "        esac\n"
            "    fi\n";
    }
    script +=
        "    # The option awaiting a value at the end: bash splits --name=value\n"
        "    # into --name, = and value.\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        word=${COMP_WORDS[i]}\n"
        "        if [[ -n $option ]]; then\n"
        "            [[ $word == = ]] || option=\n"
        "            continue\n"
        "        fi\n"
        "        case $word in\n"
        "            " + joined(with_value, "|") + ") option=$word ;;\n"
        "        esac\n"
        "    done\n"
        "    if [[ -n $option ]]; then\n"
        "        [[ $cur == = ]] && cur=\n"
        "        case $option in\n" +
        cases +
        "        esac\n"
        "        return\n"
        "    fi\n";
    const std::string options = joined(with_value, " ");
    const std::string offer_options =
        "        local options=\"" + options + "\"\n"
        "        (( COMP_CWORD == 1 )) && options=\"$options " + joined(alone, " ") +
        (commands.empty() ? "" : " " + joined(commands, " ")) + "\"\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
    if (argument == nullptr) {
        script += offer_options;
    } else {
        script += "    if [[ $cur == -* ]]; then\n" + offer_options +
                  "        return\n"
                  "    fi\n"
                  "    # " + argument->get_name(true) + "\n"
                  "    " + values_of(line.completion_of(*argument), "    ") + "\n";
    }
    return script + "}\ncomplete -F " + function + " " + program + "\n";
}

} // namespace ravo::cli
