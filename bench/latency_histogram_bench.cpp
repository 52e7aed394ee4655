// The cost of ravo-swarm's latency histogram: recording one value (as a
// session does for every join, round trip and result), adding one thread's
// histogram to a total (as every progress line and the summary do), reading
// a percentile, and its size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "swarm/stats/latency_histogram.hpp"
#include "swarm/stats/latency_json.hpp"
#include "swarm/stats/load_stats.hpp"

namespace {

using ravo::swarm::LatencyHistogram;

// Round trips of a loopback or LAN run: about 0.3 ms, a long tail.
std::vector<std::uint64_t> samples(std::size_t count) {
    std::mt19937_64 random(3);
    std::lognormal_distribution<double> delay(5.7, 0.9);
    std::vector<std::uint64_t> values(count);
    for (std::uint64_t& value : values) value = static_cast<std::uint64_t>(delay(random));
    return values;
}

void BM_Record(benchmark::State& state) {
    const std::vector<std::uint64_t> values = samples(4096);
    LatencyHistogram histogram;
    std::size_t i = 0;
    for (auto _ : state) {
        histogram.record(values[i++ & 4095]);
        benchmark::DoNotOptimize(histogram);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_histogram"] = static_cast<double>(sizeof(LatencyHistogram));
}
BENCHMARK(BM_Record);

// One merge of a histogram holding `range(0)` samples; the items are the
// samples, so the rate is per sample merged.
void BM_Merge(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    LatencyHistogram part;
    for (const std::uint64_t value : samples(count)) part.record(value);
    LatencyHistogram total;
    for (auto _ : state) {
        total.add(part);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
    state.counters["merges_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Merge)->Arg(1000)->Arg(100000);

void BM_Percentile(benchmark::State& state) {
    LatencyHistogram histogram;
    for (const std::uint64_t value : samples(100000)) histogram.record(value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(histogram.percentile(99));
    }
}
BENCHMARK(BM_Percentile);

// The microsecond form of the summary (written once per histogram).
void BM_JsonForm(benchmark::State& state) {
    LatencyHistogram histogram;
    for (const std::uint64_t value : samples(100000)) histogram.record(value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ravo::swarm::latency_us_object(histogram));
    }
}
BENCHMARK(BM_JsonForm);

} // namespace

BENCHMARK_MAIN();
