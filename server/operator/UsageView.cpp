/*
 * Carries a usage summary to its readers: encodeUsage flattens it into one JSON report, and
 * usageText and usageCsv turn such a report into terminal text or a spreadsheet file. Hosts,
 * processes and full periods travel in lists beside the locks, so both readers gather a lock's
 * entries again by its number through ofLock. Names of hosts and processes are escaped with
 * visibleText when they are put into text, not when they are encoded, so the JSON carries them as
 * recorded.
 */
#include "server/operator/UsageView.h"

#include "locks/Utf8Text.h"
#include "server/usage/UsageChart.h"

#include <fmt/format.h>

#include <cmath>

namespace yelk::server {

namespace {

// "2026-12-18T04:57:00Z", as JSON carries times; a terminal shows "2026-12-18 04:57".
std::string isoText(usage::Time time)
{
    // The character at position 10 gives way to the T, and the seconds are written as 00 because
    // the text goes only to the minute.
    const std::string shown = usage::minuteText(time);
    return shown.substr(0, 10) + "T" + shown.substr(11) + ":00Z";
}

std::string shownMinute(const protocol::Message& value)
{
    const std::string stamp = value.get<std::string>();
    // The first 16 characters reach to the minute; the T becomes a blank and the seconds and the Z
    // are cut off. A shorter text is passed on as it is.
    return stamp.size() >= 16 ? stamp.substr(0, 10) + " " + stamp.substr(11, 5) : stamp;
}

void usesJson(protocol::Message& list, std::int64_t slot, const std::vector<usage::UsageSummary::Use>& uses)
{
    // Appends to a list shared by all locks, so each entry carries its slot. Hours are rounded to
    // two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
    for (const auto& use : uses)
        list.push_back({{"lock", slot}, {"name", use.name}, {"seatHours", std::round(use.seatHours * 100) / 100}});
}

// The entries of one of the report's lists that are of the lock.
protocol::Message ofLock(const protocol::Message& report, const char* list, std::int64_t slot)
{
    // Keeps the order of the report's list, and gives an empty array, not null, for a lock without
    // entries, so callers can test empty() and loop over it directly.
    protocol::Message entries = protocol::Message::array();
    for (const protocol::Message& entry : report.at(list)) {
        if (entry.at("lock").get<std::int64_t>() == slot)
            entries.push_back(entry);
    }
    return entries;
}

std::string hoursText(double hours)
{
    return fmt::format("{:.2f}", hours);
}

std::string usesText(const protocol::Message& uses, std::string_view separator = ", ")
{
    std::string text;
    for (const protocol::Message& use : uses) {
        // The separator goes in front of every use but the first. An empty list ends as "none",
        // which usageCsv avoids by testing for it beforehand.
        if (!text.empty())
            text += separator;
        text += fmt::format("{} {} h", locks::visibleText(use.at("name").get<std::string>()),
                            hoursText(use.at("seatHours").get<double>()));
    }
    return text.empty() ? "none" : text;
}

std::string namesText(const protocol::Message& names)
{
    std::string text;
    for (const protocol::Message& name : names)
        text += (text.empty() ? "" : ", ") + locks::visibleText(name.get<std::string>());
    return text.empty() ? "none recorded" : text;
}

// One CSV cell: quoted when it holds a comma, a quote or a line break, doubled quotes inside; a
// text starting as a formula gets a leading apostrophe, which spreadsheets show as text.
std::string csvCell(std::string text, bool isText)
{
    // Only the first character decides: the text =1+1 becomes '=1+1. With isText false the cell is
    // left alone, so that a number such as -5 stays a number.
    if (isText && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, "'");
    // Runs after the apostrophe is added, so a text can get both: one that starts with = and holds
    // a comma is prefixed and then quoted.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    // Each quote is copied and then written once more, so a,"b" becomes "a,""b""" with the outer
    // pair around it.
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

} // namespace

protocol::Message encodeUsage(const usage::UsageSummary& summary)
{
    // The per-lock lists are lists of their own, each entry naming its lock: the admin channel's
    // messages nest at most four levels.
    protocol::Message locks = protocol::Message::array();
    protocol::Message hosts = protocol::Message::array();
    protocol::Message processes = protocol::Message::array();
    // As a list of its own a period's host names sit at the fourth level: report, list, period,
    // hosts. Inside their lock they would sit at the sixth.
    protocol::Message periods = protocol::Message::array();
    for (const auto& lock : summary.locks) {
        locks.push_back({{"lock", lock.slot},
                         {"seats", lock.seats},
                         {"peakInUse", lock.peak},
                         {"fullMinutes", lock.fullMinutes},
                         {"refusals", lock.refusals},
                         {"sessions", lock.sessions},
                         {"hosts", lock.hosts}});
        // Entries are appended lock by lock in the summary's order, and ofLock later returns them
        // in that same order.
        usesJson(hosts, lock.slot, lock.topHosts);
        usesJson(processes, lock.slot, lock.topProcesses);
        for (const auto& period : lock.fullPeriods)
            periods.push_back({{"lock", lock.slot},
                               {"start", isoText(period.start)},
                               {"end", isoText(period.end)},
                               {"hosts", period.hosts}});
    }
    return {{"type", "usage"},         {"since", isoText(summary.since)}, {"until", isoText(summary.until)},
            {"locks", locks},          {"topHosts", hosts},                {"topProcesses", processes},
            {"fullPeriods", periods}};
}

ViewTable usageTable(const protocol::Message& report)
{
    ViewTable table{{"Lock", "Seats", "Peak in use", "Minutes all in use", "Refused (no seat)", "Sessions", "Hosts"},
                    {}};
    for (const protocol::Message& lock : report.at("locks")) {
        std::vector<std::string> cells;
        // The fields stand in the order of the column names above, and nothing but position ties
        // the two together. A new column needs its place in both lists.
        for (const char* field : {"lock", "seats", "peakInUse", "fullMinutes", "refusals", "sessions", "hosts"})
            cells.push_back(lock.at(field).dump());
        table.rows.push_back({lock.at("lock").get<std::int64_t>(), std::move(cells)});
    }
    return table;
}

std::string usageText(const protocol::Message& report)
{
    std::string out = fmt::format("Seat usage from {} to {} (UTC)\n\n", shownMinute(report.at("since")),
                                  shownMinute(report.at("until")));
    const ViewTable table = usageTable(report);
    // Without rows the heading is still printed, so the reader sees which span was empty.
    if (table.rows.empty())
        return out + "No lock was served or used in that time.\n";
    out += terminalTable(table);
    for (const protocol::Message& lock : report.at("locks")) {
        const std::int64_t slot = lock.at("lock").get<std::int64_t>();
        const protocol::Message periods = ofLock(report, "fullPeriods", slot);
        // A served lock is listed in the table even if unused. One without sessions, full periods
        // or refusals has nothing to detail, so its section is skipped.
        if (lock.at("sessions").get<std::int64_t>() == 0 && periods.empty() &&
            lock.at("refusals").get<std::int64_t>() == 0)
            continue;
        out += fmt::format("\nLock {}:\n", slot);
        if (periods.empty()) {
            out += "  never were all its seats in use\n";
        } else {
            // The minutes are the lock's own total and the count is that of the periods in the
            // report, so the minutes are not a sum over the lines that follow.
            out += fmt::format("  every seat in use ({} minutes in all; the last {} periods):\n",
                               lock.at("fullMinutes").get<std::int64_t>(), periods.size());
            // The start is shown with its date and the end as the time alone, from position 11 on:
            // "2026-12-18 04:57 to 05:10", followed by the hosts.
            for (const protocol::Message& period : periods)
                out += fmt::format("    {} to {}  {}\n", shownMinute(period.at("start")),
                                   shownMinute(period.at("end")).substr(11), namesText(period.at("hosts")));
        }
        out += "  top hosts by seat-hours: " + usesText(ofLock(report, "topHosts", slot)) + "\n";
        out += "  top processes by seat-hours: " + usesText(ofLock(report, "topProcesses", slot)) + "\n";
    }
    return out;
}

std::string usageCsv(const protocol::Message& report)
{
    // Eleven names for the eleven cells that each row gets below: seven counts, the two lists of
    // top users and the two ends of the span. The order has to match, as in usageTable.
    std::string out = "lock,seats,peak_in_use,minutes_all_in_use,refused_no_seat,sessions,hosts,top_hosts,"
                      "top_processes,since,until\r\n";
    for (const protocol::Message& lock : report.at("locks")) {
        std::vector<std::string> cells;
        for (const char* field : {"lock", "seats", "peakInUse", "fullMinutes", "refusals", "sessions", "hosts"})
            cells.push_back(lock.at(field).dump());
        // The top five in one cell each: "build-01 12.50 h; ws-anna 3.00 h".
        const std::int64_t slot = lock.at("lock").get<std::int64_t>();
        const protocol::Message hosts = ofLock(report, "topHosts", slot);
        const protocol::Message processes = ofLock(report, "topProcesses", slot);
        // A lock without hosts gets an empty cell and not the word "none", which a spreadsheet
        // would take for a name. Joining with "; " adds no comma, so the cell is quoted only when
        // a name calls for it.
        cells.push_back(csvCell(hosts.empty() ? "" : usesText(hosts, "; "), true));
        cells.push_back(csvCell(processes.empty() ? "" : usesText(processes, "; "), true));
        // The span is repeated in every row, so that rows from several exports can be put together
        // and still be told apart.
        cells.push_back(report.at("since").get<std::string>());
        cells.push_back(report.at("until").get<std::string>());
        std::string line;
        // An empty line marks the first cell. That works because the first cell is the lock's
        // number and so is not empty; an empty cell further on still gets its comma and keeps the
        // columns aligned.
        for (const std::string& cell : cells)
            line += (line.empty() ? "" : ",") + cell;
        out += line + "\r\n";
    }
    return out;
}

} // namespace yelk::server
