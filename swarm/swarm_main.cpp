#include "swarm/swarm_main.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/tcp_endpoint.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/signals.hpp"
#include "shared/platform/standard_descriptors.hpp"
#include "swarm/descriptor_limit.hpp"
#include "swarm/options/host_resolution.hpp"
#include "swarm/report/load_report.hpp"
#include "swarm/report/report_html.hpp"
#include "swarm/report/report_series.hpp"
#include "swarm/options/start_time.hpp"
#include "swarm/report/summary_file.hpp"
#include "swarm/report/summary_table.hpp"
#include "swarm/report/summary_merge.hpp"
#include "swarm/swarm_loop.hpp"
#include "swarm/options/swarm_options.hpp"

namespace ravo::swarm {

namespace {

constexpr int exit_breached = 1;
constexpr int exit_error = 2;
constexpr std::uint64_t progress_interval_ms = 1000;
// Descriptors beside the sessions' own: standard streams, epoll sets, the
// summary file, TLS trust files.
constexpr std::uint64_t spare_descriptors = 64;

void write_out(const std::string& line) {
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

// The terminal status line on standard error, rewritten in place; nothing
// when standard error is not a terminal.
class StatusLine {
public:
    StatusLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
    void show(const std::string& text) {
        if (!shown_) return;
        const std::string line = "\r\x1b[K" + text;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void finish() {
        if (!shown_) return;
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }

private:
    bool shown_;
};

// Waits for the moment of --start-at; a stop (SIGINT, SIGTERM) ends the
// wait and the program at once, before any session started.
void wait_for_start(UnixMs moment) {
    const UnixMs left = moment - wall_clock_ms();
    if (left > 0) {
        const std::string note = "waiting for the start at " + utc_text(moment) + " (in " +
                                 std::to_string((left + 999) / 1000) + " s)\n";
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
    if (!wait_until(moment)) {
        throw std::runtime_error("stopped while waiting for the start at " + utc_text(moment) +
                                 ": no session started");
    }
}

LoadStats total_of(const std::vector<std::unique_ptr<SwarmLoop>>& loops) {
    LoadStats total;
    for (const auto& loop : loops) {
        total.add(loop->snapshot());
    }
    return total;
}

// The results for people: the table on a terminal's standard error and in
// --summary-text, the HTML report of --report.
void write_people_results(const SwarmOptions& options, const Summary& summary,
                          const std::string& progress, const std::string& line) {
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal || !options.summary_text_file.empty()) {
        const std::string table = summary_table(summary);
        if (terminal) {
            std::fwrite(table.data(), 1, table.size(), stderr);
        }
        if (!options.summary_text_file.empty()) {
            write_result_file("summary text", options.summary_text_file, table);
        }
    }
    if (!options.report_file.empty()) {
        write_result_file("report", options.report_file, report_html(read_run(progress + line, "this run")));
    }
}

int run_test(const SwarmOptions& options) {
    // This segment's part of the profile; each thread runs a part of that
    // (thread t of T is part segment + count * t of count * T).
    const LoadProfile profile = options.load_profile();
    const std::uint64_t own_slots =
        ProfileShare(profile, options.segment_index, options.segment_count).slots();
    const std::uint64_t per_session = options.events_dir.empty() ? 1 : 2;
    ensure_descriptors(own_slots * per_session + options.threads + spare_descriptors, own_slots);

    install_console_control_handler();
    net::TcpEndpoint endpoint(options.transport_options);
    // --- distributed runs: the server's name resolved once, the common start ---
    const SwarmTarget target{endpoint, resolve_host(options.transport_options.host,
                                                    static_cast<std::uint16_t>(options.port))};
    if (options.start_at_ms) {
        wait_for_start(*options.start_at_ms);
    }
    // --- end of distributed runs ---

    // Every loop alike: io_uring where it may be used, else epoll.
    const bool through_uring = sessions_through_uring(options.io);
    const std::uint64_t start = now_ms();
    std::vector<std::unique_ptr<SwarmLoop>> loops;
    const std::uint64_t thread_count = std::min<std::uint64_t>(options.threads, own_slots);
    for (std::uint64_t t = 0; t < thread_count; ++t) {
        const ProfileShare share(profile, options.segment_index + options.segment_count * t,
                                 std::uint64_t{options.segment_count} * thread_count);
        loops.push_back(std::make_unique<SwarmLoop>(options, target, share, start, through_uring));
    }

    std::mutex done_mutex;
    std::condition_variable done_signal;
    std::size_t finished = 0;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (auto& loop : loops) {
        threads.emplace_back([&, raw = loop.get()] {
            std::string error;
            try {
                raw->run();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            const std::lock_guard<std::mutex> lock(done_mutex);
            if (!error.empty()) errors.push_back(error);
            ++finished;
            done_signal.notify_all();
        });
    }

    StatusLine status;
    std::string progress;  // the progress lines, for the report
    LoadStats before;
    std::uint64_t last_report = start;
    for (;;) {
        std::unique_lock<std::mutex> lock(done_mutex);
        const bool all_done =
            done_signal.wait_for(lock, std::chrono::milliseconds(progress_interval_ms - std::min(
                                           progress_interval_ms, now_ms() - last_report)),
                                 [&] { return finished == loops.size(); });
        lock.unlock();
        if (all_done) break;
        const std::uint64_t now = now_ms();
        if (now - last_report < progress_interval_ms) continue;
        const LoadStats total = total_of(loops);
        const std::string progress_text = progress_line(now - start, total, before, now - last_report);
        write_out(progress_text);
        if (!options.report_file.empty()) {
            progress += progress_text;
        }
        status.show(status_text(now - start, total, before, now - last_report));
        before = total;
        last_report = now;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (!errors.empty()) {
        throw std::runtime_error(errors.front());
    }

    Summary summary;
    summary.segments.push_back(std::to_string(options.segment_index) + "/" +
                               std::to_string(options.segment_count));
    summary.test_sessions = options.test_sessions();
    summary.elapsed_ms = now_ms() - start;
    summary.stats = total_of(loops);
    summary.thresholds = judge(summary.stats, options);
    status.show(status_text(summary.elapsed_ms, summary.stats, before,
                            summary.elapsed_ms - (last_report - start)));
    status.finish();
    const std::string line = summary_line(summary);
    // Everything for standard error first, then the summary as the last
    // line of standard output: where both streams end up in one log (a
    // pod's), the summary is still its last line.
    for (const Threshold& threshold : summary.thresholds) {
        if (!threshold.held) {
            const std::string allowed =
                threshold.percent ? ", allowed " + std::to_string(threshold.allowed) : "";
            std::string message = "threshold breached: " + threshold.name + " (limit " +
                                  threshold.limit_text() + allowed + ", " +
                                  (threshold.value ? "value " : "") + threshold.value_shown() + ")\n";
            std::fwrite(message.data(), 1, message.size(), stderr);
        }
    }
    write_people_results(options, summary, progress, line);
    std::fflush(stderr);
    write_out(line);
    if (!options.summary_file.empty()) {
        write_summary_file(options.summary_file, line);
    }
    return summary.passed() ? 0 : exit_breached;
}

int run_program(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const SwarmOptions options = parse_swarm_options(arguments);
    if (options.request != cli::Request::run) {
        return cli::write_text(swarm_text(options.request));
    }
    if (options.command == "merge") {
        return merge_files(options.command_files);
    }
    if (options.command == "report") {
        return report_files(options.command_files);
    }
    return run_test(options);
}

} // namespace

int swarm_main(int argc, char** argv) {
    // A closed standard output would hand its number to the first socket,
    // and the progress lines would go into a connection.
    open_missing_standard_descriptors();
    try {
        return run_program(argc, argv);
    } catch (const std::exception& error) {
        const std::string line = std::string(error.what()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return exit_error;
}

} // namespace ravo::swarm
