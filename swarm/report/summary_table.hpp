#pragma once

#include <string>

#include "swarm/report/load_report.hpp"

namespace ravo::swarm {

// The summary as a table for people, as load tools print it at the end:
// sessions, records, failures by reason, checks per verb, each latency's
// count, min, p50, p90, p95, p99 and max, each threshold with a check mark
// or a cross, and the verdict. Texts from the server are shown with their
// control characters replaced by '?'.
std::string summary_table(const Summary& summary);

} // namespace ravo::swarm
