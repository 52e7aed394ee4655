// Every shell block of the README runs as written.
//
// A shell block (```sh) is preceded by one of these lines:
//   <!-- runnable -->                  run it; it must succeed
//   <!-- runnable: interrupt N -->     run it, then press Ctrl-C after N s
//                                      (SIGINT to its process group); it
//                                      must end within 10 s after that
//   <!-- not runnable: REASON -->      shown only (builds, installs, ...)
// The runnable blocks run in the order of the README, in one bash session
// (so a block may use what an earlier one set up), with `set -euo
// pipefail`, in a scratch directory holding a copy of examples/, with the
// built programs first on PATH. No block may leave a job running.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;

struct ShellBlock {
    int line = 0;           // the README line of the opening fence
    std::string marker;     // "runnable", "runnable: interrupt N" or "not runnable: ..."
    std::string code;
};

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    const std::size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<ShellBlock> shell_blocks(const std::string& path) {
    std::ifstream in(path);
    std::vector<ShellBlock> blocks;
    std::string previous;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (trim(line) != "```sh" && trim(line) != "```bash") {
            previous = line;
            continue;
        }
        ShellBlock block;
        block.line = number;
        const std::string mark = trim(previous);
        if (mark.rfind("<!--", 0) == 0 && mark.size() >= 7 && mark.substr(mark.size() - 3) == "-->") {
            block.marker = trim(mark.substr(4, mark.size() - 7));
        }
        while (std::getline(in, line)) {
            ++number;
            if (trim(line) == "```") {
                break;
            }
            block.code += line + "\n";
        }
        blocks.push_back(block);
        previous.clear();
    }
    return blocks;
}

// The bash script that runs the runnable blocks; each announces itself on
// standard error so that a failure names its block.
std::string session_script(const std::vector<ShellBlock>& blocks, const std::string& directory) {
    std::ostringstream script;
    script << "set -euo pipefail\nset -m\n"
           << "cd '" << directory << "'\n"
           << "export PATH='" << RAVO_BIN_DIR << "':\"$PATH\"\n";
    for (const ShellBlock& block : blocks) {
        if (block.marker.rfind("runnable", 0) != 0) {
            continue;
        }
        script << "echo '== README block at line " << block.line << "' >&2\n";
        const std::string interrupt = "runnable: interrupt ";
        if (block.marker.rfind(interrupt, 0) == 0) {
            const std::string seconds = block.marker.substr(interrupt.size());
            script << "( set +e\n" << block.code << ") &\n"
                   << "block=$!\nsleep " << seconds << "\nkill -INT -- -\"$block\" 2>/dev/null || true\n"
                   << "for _ in $(seq 100); do kill -0 \"$block\" 2>/dev/null || break; sleep 0.1; done\n"
                   << "if kill -0 \"$block\" 2>/dev/null; then echo 'still running 10 s after Ctrl-C' >&2;"
                   << " kill -KILL -- -\"$block\"; exit 1; fi\n"
                   << "wait \"$block\" || true\n";
        } else {
            script << "{\n" << block.code << "}\n";
        }
    }
    script << "echo '== after the last block' >&2\n"
           << "if [[ -n $(jobs -rp) ]]; then echo 'a block left a job running:' >&2; jobs -l >&2;"
           << " kill -KILL $(jobs -rp); exit 1; fi\n";
    return script.str();
}

TEST(ReadmeRecipes, EveryShellBlockIsMarked) {
    const std::vector<ShellBlock> blocks = shell_blocks(RAVO_SOURCE_DIR "/README.md");
    int runnable = 0;
    for (const ShellBlock& block : blocks) {
        const bool known = block.marker == "runnable" || block.marker.rfind("runnable: interrupt ", 0) == 0 ||
                           block.marker.rfind("not runnable: ", 0) == 0;
        EXPECT_TRUE(known) << "README line " << block.line << ": a shell block needs <!-- runnable -->, "
                           << "<!-- runnable: interrupt N --> or <!-- not runnable: REASON --> above it";
        runnable += block.marker.rfind("runnable", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(runnable, 6);
}

TEST(ReadmeRecipes, RunnableBlocksRunAsWritten) {
    const test::ScratchDir scratch;
    std::filesystem::copy(RAVO_SOURCE_DIR "/examples", scratch.path() / "examples",
                          std::filesystem::copy_options::recursive);
    const std::string script = session_script(shell_blocks(RAVO_SOURCE_DIR "/README.md"), scratch.path().string());
    const std::string script_path = scratch.write("readme.sh", script);
    const test::ProcessResult result =
        test::run_process("/bin/bash", {"--noprofile", "--norc", script_path}, std::nullopt, 90s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << "the last block announced failed:\n"
                                     << result.err << "\nstandard output:\n"
                                     << result.out;
    EXPECT_NE(result.err.find("== after the last block"), std::string::npos) << result.err;
}

} // namespace
} // namespace ravo
