#pragma once

#include <string>
#include <vector>

namespace ravo::cli {

// How bash completes an option's value.
struct Completion {
    enum class Kind {
        nothing,      // a value of the user's own
        words,        // one of `words`
        word_list,    // comma-separated items of `words`
        directories,
        files,
        files_named,  // files matching `pattern` (a glob), and directories
    };
    Kind kind = Kind::nothing;
    std::vector<std::string> words;
    std::string pattern;

    static Completion of(std::vector<std::string> words) { return {Kind::words, std::move(words), {}}; }
    static Completion list_of(std::vector<std::string> words) { return {Kind::word_list, std::move(words), {}}; }
    static Completion directory() { return {Kind::directories, {}, {}}; }
    static Completion file() { return {Kind::files, {}, {}}; }
    static Completion file_named(std::string pattern) { return {Kind::files_named, {}, std::move(pattern)}; }
};

} // namespace ravo::cli
