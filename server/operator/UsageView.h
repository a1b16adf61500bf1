#pragma once

#include "protocol/Message.h"
#include "server/operator/SessionsView.h"
#include "server/usage/UsageReport.h"

#include <string>

// The usage report on the admin channel and as the operator reads it: text for a terminal, CSV
// for a spreadsheet, the per-lock table the status page shows beside its chart.
namespace yelk::server {

// The admin channel's "usage" reply, which the views below read.
protocol::Message encodeUsage(const usage::UsageSummary& summary);

// Per lock: seats, peak in use, minutes with every seat in use, refusals, sessions, hosts.
ViewTable usageTable(const protocol::Message& report);
// The whole report for a terminal: the table, then per lock the last periods with every seat in
// use (and who held them) and the top hosts and processes by seat-hours.
std::string usageText(const protocol::Message& report);
// One header row and one row per lock, RFC 4180; a text cell that a spreadsheet would take for a
// formula (= + - @ first) is made plain text.
std::string usageCsv(const protocol::Message& report);

} // namespace yelk::server
