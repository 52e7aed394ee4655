#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "swarm/stats/latency_histogram.hpp"

namespace ravo::swarm {

// The microsecond form of a latency histogram, written and read back
// exactly:
//   {"count":N,"min":U,"mean":U,"p50":U,"p90":U,"p95":U,"p99":U,"max":U,
//    "sum":U,"buckets":[G,C,G,C,...]}
// every figure in whole microseconds (the mean rounded), "sum" the exact sum
// of the values, and "buckets" the non-empty buckets in ascending order as
// pairs: G the number of empty buckets skipped since the previous pair (the
// first: the bucket's index), C its count.
std::string latency_us_object(const LatencyHistogram& latency);

// Reads that form back into `latency` (added to what it holds, with its
// whole-ms buckets left alone). Raises std::runtime_error with the reason:
// "malformed", "buckets do not add up to the count", "no such bucket".
void read_latency_us(const nlohmann::json& object, LatencyHistogram& latency);

} // namespace ravo::swarm
