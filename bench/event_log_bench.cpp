// The server's event log against the plain write it replaced: a typical
// "left" line written to /dev/null, once through EventLog (time member,
// UTF-8 check, buffer, write(2)) and once with fwrite and fflush as before.
// Both pay one system call per line; the difference is the log's own work.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "server/ops/event_log.hpp"

namespace {

using ravo::EventLine;

void make_line(EventLine& line, std::uint64_t id) {
    line.begin("left")
        .number("connection", id)
        .text("address", "127.0.0.1:40312")
        .number("player", 1000000 + id)
        .text("reason", "closed");
}

void BM_EventLogLine(benchmark::State& state) {
    std::FILE* out = std::fopen("/dev/null", "w");
    {
        ravo::server::EventLog log(out);
        EventLine line;
        std::uint64_t id = 0;
        for (auto _ : state) {
            make_line(line, ++id);
            log.write(line);
        }
    }
    std::fclose(out);
}
BENCHMARK(BM_EventLogLine);

void BM_EventLogConnectionLine(benchmark::State& state) {
    std::FILE* out = std::fopen("/dev/null", "w");
    {
        ravo::server::EventLogSettings settings;
        settings.address_burst = 0xFFFFFFFFu;  // always admitted: the lookup is measured
        settings.lines_per_second = 0xFFFFFFFFu;
        ravo::server::EventLog log(out, settings);
        EventLine line;
        std::uint64_t id = 0;
        for (auto _ : state) {
            make_line(line, ++id);
            log.write(line, "127.0.0.1", ravo::server::EventKind::connection);
        }
    }
    std::fclose(out);
}
BENCHMARK(BM_EventLogConnectionLine);

void BM_PlainWriteLine(benchmark::State& state) {
    std::FILE* out = std::fopen("/dev/null", "w");
    EventLine line;
    std::uint64_t id = 0;
    for (auto _ : state) {
        make_line(line, ++id);
        const std::string_view text = line.finish();
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }
    std::fclose(out);
}
BENCHMARK(BM_PlainWriteLine);

} // namespace

BENCHMARK_MAIN();
