#pragma once

#include <string>

#include "swarm/report/report_series.hpp"

namespace ravo::swarm {

// The report of a run as one self-contained HTML page (inline CSS and SVG,
// no scripts, nothing fetched): charts over time of the sessions by phase
// and the failed ones, joins per second, round-trip p50/p95/p99, result
// latency per verb and failures by reason, then the summary's tables with
// every threshold and the verdict. Every text from the run is escaped.
std::string report_html(const ReportRun& run);

} // namespace ravo::swarm
