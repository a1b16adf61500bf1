/*
 * Turns the JSON replies for sessions and releases into tables and sentences. lockTable,
 * sessionTable and the note functions each pick one part of a report, and sessionsText joins them
 * for a terminal, with terminalTable doing the layout. Cells and notes pass their fields through
 * the same few helpers, so that nulls, empty texts and times look alike throughout. A required
 * field is read with at(), which throws when it is absent, while value() falls back to a default.
 */
#include "server/operator/SessionsView.h"

#include "locks/Utf8Text.h"
#include "server/service/TimeText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace yelk::server {

namespace {

using Row = std::vector<std::string>;

// A field of the report as a cell; texts clients described themselves with are shown escaped.
std::string text(const protocol::Message& value)
{
    // Null and empty are kept apart: null, such as the lock of a session not logged in, gives "-",
    // and an empty text, which a client that did not describe itself leaves, gives "?".
    if (value.is_null())
        return "-";
    if (value.is_string()) {
        const std::string& shown = value.get_ref<const std::string&>();
        return shown.empty() ? "?" : locks::visibleText(shown);
    }
    // Numbers arrive here and are written as JSON writes them, so 12 becomes "12" without quotes.
    return value.dump();
}

// "2026-12-16T09:12:03+0100" as "2026-12-16 09:12:03": the operator's computer is the server's.
std::string shownTime(const protocol::Message& value)
{
    const std::string stamp = value.is_string() ? value.get<std::string>() : std::string();
    // The cuts below need 19 characters, the date, the T and the time. Anything shorter, or not a
    // string, is shown as an ordinary cell, so null still gives "-".
    if (stamp.size() < 19)
        return text(value);
    // Characters 0 to 9 are the date and 11 to 18 the time; the T between them and the zone offset
    // behind them are dropped.
    return stamp.substr(0, 10) + " " + stamp.substr(11, 8);
}

std::string agoText(std::int64_t seconds)
{
    // Each unit starts at two, so "1 min" and "1 h" do not occur, and division drops the rest: 119
    // gives "119 s ago", 120 "2 min ago", 7199 "119 min ago" and 7200 "2 h ago".
    if (seconds < 120)
        return fmt::format("{} s ago", seconds);
    if (seconds < 2 * 3600)
        return fmt::format("{} min ago", seconds / 60);
    return fmt::format("{} h ago", seconds / 3600);
}

} // namespace

std::string terminalTable(const ViewTable& shown)
{
    // The column names become the first row, so that they are measured and printed like any other
    // and a long name widens its column.
    std::vector<Row> rows{shown.columns};
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which bytes beyond ASCII have where char is signed.
    for (std::string& column : rows.front())
        std::ranges::transform(column, column.begin(),
                               [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    for (const ViewRow& row : shown.rows)
        rows.push_back(row.cells);
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
        // Rows may differ in length: the widths grow to the longest row seen so far, and new
        // columns start at zero.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    }
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        // The last cell of a row is not padded, so lines do not end in blanks. With widths 4 and 6
        // the second column starts after 4 + 2 = 6 characters.
        for (std::size_t column = 0; column < row.size(); ++column)
            line +=
                column + 1 == row.size() ? row[column] : fmt::format("{:<{}}  ", row[column], widths[column]);
        out += line + "\n";
    }
    return out;
}

std::string serverSummary(const protocol::Message& report)
{
    const protocol::Message& server = report.at("server");
    // An absent timeout reads as 0, and 0 is worded as sessions that keep their seat.
    const std::int64_t idle = server.value("idleTimeoutSeconds", 0);
    return fmt::format("Lock server on {}, up since {}, store {}; idle sessions {}", text(server.at("listen")),
                       shownTime(server.at("startedAt")), text(server.at("store")),
                       idle > 0 ? "lose their seat after " + durationText(std::chrono::seconds(idle))
                                : std::string("keep their seat"));
}

ViewTable lockTable(const protocol::Message& report)
{
    ViewTable locks{{"Lock", "Model", "Serial", "Seats in use"}, {}};
    for (const protocol::Message& lock : report.at("locks")) {
        const auto seats = lock.value("seats", 0);
        const auto inUse = lock.value("inUse", 0);
        // The number goes in twice, as the row's key for code that has to act on the lock and as
        // the text of its first cell. The last cell reads "3 of 5", or "5 of 5 (full)" once no
        // seat is left.
        locks.rows.push_back({lock.value("lock", std::int64_t{0}),
                              {text(lock.at("lock")), text(lock.at("model")), text(lock.at("serialNumber")),
                               fmt::format("{} of {}{}", inUse, seats, inUse >= seats ? " (full)" : "")}});
    }
    return locks;
}

ViewTable sessionTable(const protocol::Message& report)
{
    ViewTable sessions{{"Session", "Lock", "Role", "Address", "Host", "Process", "Logged in", "Last activity"},
                       {}};
    for (const protocol::Message& session : report.at("sessions")) {
        // encode leaves the lock null exactly when there is no grant, and then the login time is
        // null too; the cell says so in words instead of showing "-".
        const bool seated = !session.at("lock").is_null();
        sessions.rows.push_back(
            {session.value("session", std::int64_t{0}),
             {text(session.at("session")), text(session.at("lock")), text(session.at("role")),
              text(session.at("peer")), text(session.at("host")), text(session.at("process")),
              seated ? shownTime(session.at("loggedInAt")) : "not logged in",
              fmt::format("{} ({})", shownTime(session.at("lastActivityAt")),
                          agoText(session.value("idleSeconds", 0)))}});
    }
    return sessions;
}

std::vector<std::string> blockedNotes(const protocol::Message& report)
{
    std::vector<std::string> notes;
    for (const protocol::Message& block : report.at("blocked"))
        notes.push_back(
            fmt::format("{} may not connect until {}", text(block.at("address")), shownTime(block.at("until"))));
    return notes;
}

std::vector<std::string> keyNotes(const protocol::Message& report)
{
    std::vector<std::string> notes;
    const auto warnings = report.find("keyWarnings");
    // The report has this key only when there are warnings, so its absence is the normal case and
    // not an error.
    if (warnings == report.end())
        return notes;
    for (const protocol::Message& lock : *warnings) {
        std::string roles;
        for (const protocol::Message& role : lock.at("earlierSaltKeys"))
            roles += (roles.empty() ? "" : ", ") + text(role);
        // Used twice in the note, to name the lock and to complete the command that the operator
        // can copy.
        const std::string slot = text(lock.at("lock"));
        notes.push_back(
            fmt::format("Lock {} ({}) has keys of an earlier salt ({}): guesses at them are neither "
                        "slowed nor logged. Give it fresh keys: yelk-lockadmin set {} --keys-file -",
                        slot, text(lock.at("serialNumber")), roles, slot));
    }
    return notes;
}

std::string sessionsText(const protocol::Message& report)
{
    std::string out = serverSummary(report) + "\n\n";
    const ViewTable locks = lockTable(report);
    // A table without rows would print its column names alone, so a sentence takes its place.
    out += locks.rows.empty() ? "The server serves no attached lock.\n" : terminalTable(locks);
    out += "\n";
    const ViewTable sessions = sessionTable(report);
    out += sessions.rows.empty() ? "No sessions.\n" : terminalTable(sessions);

    const std::vector<std::string> blocked = blockedNotes(report);
    // Each note starts with a line break instead of ending in one. After the table's own line end
    // the first break makes a blank line, and each later one ends the note before it; the last
    // note is ended below.
    for (const std::string& note : blocked)
        out += "\n" + note;
    if (!blocked.empty())
        out += "\n";
    // Built the same way as the blocked notes, so a blank line separates the two groups when both
    // are present.
    const std::vector<std::string> keys = keyNotes(report);
    for (const std::string& note : keys)
        out += "\n" + note;
    if (!keys.empty())
        out += "\n";
    return out;
}

std::string releaseText(const protocol::Message& released)
{
    std::string out;
    for (const protocol::Message& session : released.at("sessions")) {
        // A null lock marks a session that was connected without a seat. Only an order by session
        // number can end one, since an order by lock drops sessions without a grant.
        out += session.at("lock").is_null()
                   ? fmt::format("Ended session {} from {}; it held no seat.\n", text(session.at("session")),
                                 text(session.at("peer")))
                   : fmt::format("Ended session {} from {}; its seat on lock {} is free.\n",
                                 text(session.at("session")), text(session.at("peer")),
                                 text(session.at("lock")));
    }
    // Only an order by lock leads here, because release throws for a session number it cannot
    // find.
    if (released.at("sessions").empty())
        out += "No session holds a seat on that lock; nothing was released.\n";
    for (const protocol::Message& block : released.at("blocked"))
        out += fmt::format("{} may not connect until {}.\n", text(block.at("address")),
                           shownTime(block.at("until")));
    return out;
}

} // namespace yelk::server
