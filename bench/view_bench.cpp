// ravo-view's per-line path: one report round of a session with 31 bots
// and 4 vehicles (a local pose, 31 "remote" and 4 "vehicle" lines) taken
// by the map model, as the viewer takes about 350 lines per second. The
// "allocs_per_line" counter shows what each line costs the allocator once
// the model is warm.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "view/map/world_map.hpp"

namespace {

std::vector<std::string> report_round() {
    std::vector<std::string> lines;
    char line[512];
    std::snprintf(line, sizeof line,
                  R"({"event":"local_pose","sample_ms":420657,"world":1,"x":12.03,"y":0,"heading":90})");
    lines.emplace_back(line);
    for (int entity = 1; entity <= 31; ++entity) {
        std::snprintf(line, sizeof line,
                      R"({"event":"remote","entity":%d,"generation":1,"x":%g,"y":%g,"player_name":"bot-%d","z":0,"frame":1,"heading":%g})",
                      entity, -26.0611 + entity, 20.6964 + entity * 3.1, entity, -10.0268 * entity);
        lines.emplace_back(line);
    }
    for (int entity = 32; entity <= 35; ++entity) {
        std::snprintf(line, sizeof line,
                      R"({"event":"vehicle","entity":%d,"spawn":"1","model_key":4097,"controlled":%s,"bound":true,"x":-20,"y":-20,"z":0,"heading":0,"pitch":0,"roll":0,"speed":%g,"samples":3,"latest_tick":7123,"render_tick":7119.25})",
                      entity, entity == 32 ? "true" : "false", entity == 32 ? 12.0 : 0.0);
        lines.emplace_back(line);
    }
    return lines;
}

void BM_ViewReportLine(benchmark::State& state) {
    const std::vector<std::string> lines = report_round();
    ravo::view::WorldMap map;
    for (const std::string& line : lines) {
        map.take_line(line);  // warm: every entity known
    }
    std::size_t next = 0;
    std::uint64_t taken = 0;
    const std::uint64_t before = ravo::bench::allocations.load();
    for (auto _ : state) {
        map.take_line(lines[next]);
        next = next + 1 == lines.size() ? 0 : next + 1;
        ++taken;
    }
    benchmark::DoNotOptimize(map.version());
    state.counters["allocs_per_line"] =
        static_cast<double>(ravo::bench::allocations.load() - before) / static_cast<double>(taken);
    state.SetItemsProcessed(static_cast<std::int64_t>(taken));
}
BENCHMARK(BM_ViewReportLine);

} // namespace

BENCHMARK_MAIN();
