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
// pipefail`, in a scratch directory holding a copy of examples/ and
// deploy/kubernetes/ (standing for the checkout), with the built programs on PATH and besides them only
// the commands of Debian's Essential packages and of the packages that
// `scripts/install-deps.sh demo` installs. No block may leave a job
// running, nor a file in that directory or in the temporary folder.
//
// The service recipe (the block that enables ravo-server with systemctl)
// runs against the unit of a `cmake --install` into a scratch prefix, with
// stand-ins of systemctl and journalctl that start the unit's ExecStart=
// the way systemd does.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process/process.hpp"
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

// A directory of links to every program of Debian's Essential packages and
// of the demo's packages, made before PATH is narrowed to it.
std::string demo_tools_prelude(const std::string& tools) {
    std::ostringstream script;
    script << "mkdir -p '" << tools << "'\n"
           << "demo_packages=$(bash '" << RAVO_SOURCE_DIR << "/scripts/install-deps.sh' --list demo)\n"
           << "essential=$(dpkg-query -W -f='${Package} ${Essential}\\n' | sed -n 's/ yes$//p')\n"
           << "for package in $demo_packages $essential; do dpkg-query -L \"$package\" 2>/dev/null || true; done |\n"
           << "  grep -E '^(/usr)?/s?bin/[^/]+$' | while read -r program; do\n"
           << "    [[ -x $program && ! -e '" << tools << "'/${program##*/} ]] && ln -s \"$program\" '" << tools
           << "'/ || true\n"
           << "  done\n";
    return script.str();
}

// The bash script that runs the runnable blocks; each announces itself on
// standard error so that a failure names its block.
std::string session_script(const std::vector<ShellBlock>& blocks, const std::string& directory,
                           const std::string& tools, const std::string& temporary) {
    std::ostringstream script;
    script << "set -euo pipefail\nset -m\n" << demo_tools_prelude(tools)
           << "cd '" << directory << "'\n"
           << "export TMPDIR='" << temporary << "'\n"
           << "export PATH='" << RAVO_BIN_DIR << "':'" << tools << "'\n";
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

// Every file below `root`, by its path relative to it, with its content.
std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        files[name] = entry.is_regular_file() ? test::read_file(entry.path().string()) : "(not a regular file)";
    }
    return files;
}

TEST(ReadmeRecipes, RunnableBlocksRunAsWrittenAndLeaveNothingBehind) {
    const test::ScratchDir scratch;
    const std::filesystem::path checkout = scratch.path() / "checkout";
    const std::filesystem::path temporary = scratch.path() / "tmp";
    std::filesystem::create_directories(checkout);
    std::filesystem::create_directories(temporary);
    std::filesystem::copy(RAVO_SOURCE_DIR "/examples", checkout / "examples", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(checkout / "deploy");
    std::filesystem::copy(RAVO_SOURCE_DIR "/deploy/kubernetes", checkout / "deploy/kubernetes",
                          std::filesystem::copy_options::recursive);
    const auto before = files_below(checkout);
    const std::string script = session_script(shell_blocks(RAVO_SOURCE_DIR "/README.md"), checkout.string(),
                                              scratch.file("tools"), temporary.string());
    const std::string script_path = scratch.write("readme.sh", script);
    const test::ProcessResult result =
        test::run_process("/bin/bash", {"--noprofile", "--norc", script_path}, std::nullopt, 90s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << "the last block announced failed:\n"
                                     << result.err << "\nstandard output:\n"
                                     << result.out;
    EXPECT_NE(result.err.find("== after the last block"), std::string::npos) << result.err;

    // Nothing written into the checkout (event lines, a server's key, a
    // login file), nothing left in the temporary folder.
    const auto after = files_below(checkout);
    for (const auto& [name, content] : after) {
        const auto found = before.find(name);
        EXPECT_TRUE(found != before.end() && found->second == content) << "a recipe wrote " << name;
    }
    EXPECT_EQ(after.size(), before.size()) << "a recipe removed a file of examples/ or deploy/kubernetes/";
    for (const auto& [name, content] : files_below(temporary)) {
        ADD_FAILURE() << "a recipe left " << name << " in the temporary folder";
    }
}

// `cmake --install` of this build into `prefix`; the installation's output
// on failure.
std::string install_into(const std::filesystem::path& prefix) {
    const test::ProcessResult result = test::run_process(
        RAVO_CMAKE_COMMAND, {"--install", RAVO_BUILD_DIR, "--prefix", prefix.string()}, std::nullopt, 60s);
    return result.exit_status == 0 ? std::string() : result.out + result.err;
}

// The value of the first `key=` line of a unit file.
std::string unit_setting(const std::string& unit, const std::string& key) {
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

// The demo builds what an installation holds: every program.
TEST(ReadmeRecipes, DemoBuildsEveryInstalledProgram) {
    const test::ScratchDir scratch;
    ASSERT_EQ(install_into(scratch.path() / "prefix"), "");
    std::vector<std::string> programs;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / "prefix" / "bin")) {
        programs.push_back(entry.path().filename().string());
    }
    for (const std::string program : {"ravo-client", "ravo-server", "ravo-swarm", "ravo-view"}) {
        EXPECT_NE(std::find(programs.begin(), programs.end(), program), programs.end()) << program;
    }
    std::istringstream demo(test::read_file(RAVO_SOURCE_DIR "/scripts/demo.sh"));
    std::string line;
    int builds = 0;
    while (std::getline(demo, line)) {
        if (trim(line).rfind("cmake --build", 0) != 0) {
            continue;
        }
        ++builds;
        const std::size_t target = line.find("--target");
        if (target == std::string::npos) {
            continue;  // the default target: every program
        }
        for (const std::string& program : programs) {
            EXPECT_NE(line.find(" " + program, target), std::string::npos) << "demo.sh does not build " << program
                                                                            << ": " << line;
        }
    }
    EXPECT_GE(builds, 1) << "demo.sh builds nothing";
}

// The unit of an installation starts the program of that installation,
// whatever its prefix.
TEST(ReadmeRecipes, InstalledUnitStartsTheProgramOfItsPrefix) {
    const test::ScratchDir scratch;
    const std::filesystem::path prefix = scratch.path() / "opt/ravo-0.1";
    ASSERT_EQ(install_into(prefix), "");
    const std::string unit_path = (prefix / "lib/systemd/system/ravo-server.service").string();
    const std::string unit = test::read_file(unit_path);
    ASSERT_FALSE(unit.empty()) << unit_path;
    const std::string exec_start = unit_setting(unit, "ExecStart");
    const std::string program = (prefix / "bin/ravo-server").string();
    EXPECT_EQ(exec_start.substr(0, program.size() + 1), program + " ") << exec_start;
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
    EXPECT_EQ(unit.find("@RAVO_"), std::string::npos) << "a placeholder left in the unit";
    EXPECT_EQ(unit_setting(unit, "StateDirectory"), "ravo");
    EXPECT_NE(exec_start.find("--key-dir %S/ravo/keys"), std::string::npos) << exec_start;
}

// systemctl and journalctl as far as the service recipe uses them, for the
// unit of one installation, with `root` standing for /: a start does what
// systemd does (the state directory, the environment, %S and the options
// in ExecStart=), with a free port instead of 30120; the main process's
// output is the journal.
const char* const systemctl_stand_in = R"sh(#!/bin/bash
set -euo pipefail -o noglob
root=$RAVO_TEST_ROOT unit=$RAVO_TEST_UNIT
journal=$root/journal pidfile=$root/main.pid
verb=$1; shift
now=0; if [[ ${1:-} == --now ]]; then now=1; shift; fi
[[ $# -eq 1 && $1 == ravo-server ]] || { echo "systemctl stand-in: $verb $*" >&2; exit 1; }
lines() { if [[ -f $journal ]]; then wc -l < "$journal"; else echo 0; fi; }
stop() {
  [[ -f $pidfile ]] || return 0
  local pid; pid=$(<"$pidfile"); rm -f "$pidfile"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  echo "systemctl stand-in: ravo-server did not stop" >&2; exit 1
}
start() {
  stop
  mkdir -p "$root/var/lib/$(sed -n 's/^StateDirectory=//p' "$unit")"
  RAVO_SERVER_OPTIONS=$(sed -n 's/^Environment=RAVO_SERVER_OPTIONS=//p' "$unit")
  local file; file=$(sed -n 's/^EnvironmentFile=-//p' "$unit")
  if [[ -f $root$file ]]; then . "$root$file"; fi
  local command; command=$(sed -n 's/^ExecStart=//p' "$unit")
  command=${command//%S/$root/var/lib}
  command=${command//'$RAVO_SERVER_OPTIONS'/$RAVO_SERVER_OPTIONS}
  local before; before=$(lines)
  $command --port 0 --duration-ms 60000 >>"$journal" 2>&1 </dev/null &
  echo $! > "$pidfile"
  for _ in $(seq 200); do (( $(lines) > before )) && return 0; kill -0 $! 2>/dev/null || return 0; sleep 0.05; done
}
case $verb in
  enable) if ((now)); then start; fi ;;
  start|restart) start ;;
  stop) stop ;;
  reload)
    reloads=$(grep -c '"event":"reload' "$journal" || true)
    kill -HUP "$(<"$pidfile")"
    for _ in $(seq 200); do (( $(grep -c '"event":"reload' "$journal" || true) > reloads )) && break; sleep 0.05; done ;;
  *) echo "systemctl stand-in: $verb" >&2; exit 1 ;;
esac
)sh";

const char* const journalctl_stand_in = R"sh(#!/bin/bash
set -euo pipefail
count=10
while (($#)); do case $1 in -n) count=$2; shift 2 ;; -u) shift 2 ;; *) shift ;; esac; done
tail -n "$count" "$RAVO_TEST_ROOT/journal"
)sh";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(ReadmeRecipes, ServiceRecipeStartsTheInstalledUnitWithTheSampleData) {
    std::string block;
    for (const ShellBlock& candidate : shell_blocks(RAVO_SOURCE_DIR "/README.md")) {
        if (candidate.code.find("systemctl enable --now ravo-server") != std::string::npos) {
            block = candidate.code;
        }
    }
    ASSERT_FALSE(block.empty()) << "no shell block enables ravo-server";
    const test::ScratchDir scratch;
    const std::filesystem::path prefix = scratch.path() / "prefix";
    const std::filesystem::path root = scratch.path() / "root";
    ASSERT_EQ(install_into(prefix), "");
    std::filesystem::create_directories(root / "etc/default");
    std::filesystem::create_directories(root / "var/lib");
    std::filesystem::create_directories(scratch.path() / "tools");
    std::filesystem::create_directories(scratch.path() / "cwd");
    for (const auto& [name, text] : {std::pair{"systemctl", systemctl_stand_in}, {"journalctl", journalctl_stand_in}}) {
        const std::string path = scratch.write(std::string("tools/") + name, text);
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    block = replace_all(block, "/var/lib/", (root / "var/lib").string() + "/");
    block = replace_all(block, "/etc/default/", (root / "etc/default").string() + "/");
    block = replace_all(block, "/usr/share/doc/ravo/", (prefix / "share/doc/ravo").string() + "/");
    std::ostringstream script;
    script << "set -euo pipefail\n"
           << "export RAVO_TEST_ROOT='" << root.string() << "' RAVO_TEST_UNIT='"
           << (prefix / "lib/systemd/system/ravo-server.service").string() << "'\n"
           << "export PATH='" << scratch.file("tools") << "':'" << (prefix / "bin").string() << "':\"$PATH\"\n"
           << "cd '" << scratch.file("cwd") << "'\n"
           << "trap 'systemctl stop ravo-server' EXIT\n"
           << "{\n" << block << "}\n"
           << "echo '== the server of the last start'\n"
           << "port=$(grep '\"event\":\"listening\"' \"$RAVO_TEST_ROOT/journal\" | tail -n 1 | jq .port)\n"
           << "ravo-client --port \"$port\" --login demo --duration-ms 300 | grep '\"event\":\"login\"'\n";
    const test::ProcessResult result = test::run_process(
        "/bin/bash", {"--noprofile", "--norc", scratch.write("service.sh", script.str())}, std::nullopt, 60s);
    const std::string journal = test::read_file((root / "journal").string());
    ASSERT_EQ(result.exit_status, 0) << result.err << "\nstandard output:\n" << result.out << "\njournal:\n" << journal;

    // journalctl -n 1 right after the first start: its "listening" line.
    EXPECT_EQ(result.out.rfind("{\"event\":\"listening\"", 0), 0u) << result.out;
    // Two starts (enable --now, restart), the second with the seeded data:
    // a reload rereads the sample's accounts, and the sample's demo logs in.
    std::size_t listening = 0;
    for (std::size_t at = journal.find("\"event\":\"listening\""); at != std::string::npos;
         at = journal.find("\"event\":\"listening\"", at + 1)) {
        ++listening;
    }
    EXPECT_EQ(listening, 2u) << journal;
    EXPECT_EQ(journal.find("cannot"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"event\":\"reloaded\""), std::string::npos) << journal;
    EXPECT_EQ(journal.find("\"accounts\":0,"), std::string::npos) << journal;
    const std::size_t marker = result.out.find("== the server of the last start\n");
    ASSERT_NE(marker, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"ok\":true", marker), std::string::npos) << result.out;
    // Its identity is kept in the state directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "var/lib/ravo/keys/server.key"));
}

} // namespace
} // namespace ravo
