#pragma once

#include <string>
#include <vector>

#include "swarm/report/load_report.hpp"

namespace ravo::swarm {

// Reads one "summary" line (the last summary line of the text) back.
// Raises std::runtime_error "not a summary: " and the reason.
Summary parse_summary(const std::string& text);

// Adds up the summaries of the segments of one test: counts and histogram
// buckets add, percentiles are recomputed from the merged buckets, failures
// add by text, and each threshold is judged again on the merged figures.
// Raises std::runtime_error when the summaries do not belong together
// (another test size, other limits, a segment given twice).
Summary merge_summaries(const std::vector<Summary>& parts);

// `ravo-swarm merge FILE...`: prints the merged summary; returns the exit
// status (0 passed, 1 a threshold was breached).
int merge_files(const std::vector<std::string>& paths);

} // namespace ravo::swarm
