#pragma once

#include "protocol/Message.h"
#include "server/usage/UsageReport.h"

#include <string>
#include <string_view>

// The status page of a sessions report (SessionsReport::encode): HTML that is complete without its
// script, and the JSON view the script refreshes the page from.
namespace yelk::server {

// The page; every release form carries formToken, notice says what the last change did; usage is
// the seat usage section (usageSectionHtml), placed after the sessions.
std::string statusPageHtml(const protocol::Message& report, std::string_view formToken, std::string_view notice,
                           std::string_view shownAt, std::string_view usage = {});
// The seat usage section: the report's per-lock summary, and per lock a chart of its seats in use
// over the time with the same figures as a table (for screen readers and browsers without
// pictures). week: the last 7 days, else the last 24 hours; the section links to the other.
std::string usageSectionHtml(const usage::UsageSummary& summary, bool week);
// The section in place of the chart when there is no history to show; why says so.
std::string usageMissingHtml(std::string_view why);
// The summary, the tables' rows as shown (key and cells) and the blocked addresses.
protocol::Message statusPageJson(const protocol::Message& report);
// The Content-Security-Policy the page works under: nothing from outside, its own inline style
// and script allowed by their hashes, forms sent only to itself, never in a frame.
const std::string& statusPageSecurityPolicy();

} // namespace yelk::server
