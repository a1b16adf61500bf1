#pragma once

#include "server/usage/UsageReport.h"

#include <string>
#include <string_view>

namespace yelk::server::usage {

// A lock's seats in use over the report's time as an SVG picture, drawn by the server for the
// status page: the most seats in use per bucket as an area, the lock's seat count as a line
// (class "seat-line"), and a mark over each bucket with refusals (class "refusal"). No script,
// no style attribute (the page's policy allows neither): classes only, which the page's style
// colours. Every text is escaped.
std::string usageChartSvg(const UsageSummary::Lock& lock, const UsageSummary& summary,
                          std::string_view title);

// "2026-12-18 04:57" (UTC): how the report and the chart show times.
std::string minuteText(Time time);

} // namespace yelk::server::usage
