/*
 * Builds the status page's HTML, the JSON of the same report and the text of the page's security
 * policy. Both statusPageHtml and statusPageJson take their values from the same view functions,
 * such as lockTable and blockedNotes, so the page as loaded and the data for its refresh agree.
 * Small helpers turn rows into cells and release forms and escape the report's text on its way
 * into markup. The seat usage section is built separately and handed to statusPageHtml as finished
 * HTML. The only state kept is the policy text.
 */
#include "server/web/StatusPage.h"

#include "StatusAssets.h"
#include "auth/Base64.h"
#include "locks/Utf8Text.h"
#include "server/operator/SessionsView.h"
#include "server/operator/UsageView.h"
#include "server/service/ServerSettings.h"
#include "server/usage/UsageChart.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <chrono>

namespace yelk::server {

namespace {

// "sha256-…" of an inline element's text, as a Content-Security-Policy source.
std::string hashSource(std::string_view text)
{
    // A browser hashes exactly the text between the tags, so statusPageHtml has to insert the
    // style and the script with no character added, not even a line break, or the policy blocks
    // them.
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return "'sha256-" + auth::toBase64(digest) + "'";
}

// The release form of a row; of no row (field and key empty), the page's template for its script.
std::string releaseForm(std::string_view formToken, std::string_view field, std::string_view key)
{
    // Rounded down to whole minutes in the same way as in WebConsole::release, so that the input's
    // max and the server's own check agree.
    const auto maxMinutes = std::chrono::duration_cast<std::chrono::minutes>(longestDuration).count();
    // Names the row in the button's label: field "lock" and key "3" give "lock 3". With an empty
    // key the space is left out too.
    const std::string target =
        locks::markupEscaped(field) + (key.empty() ? "" : " ") + locks::markupEscaped(key);
    // The hidden data-key input carries the target: field "session" and key "7" post session=7,
    // which WebConsole::release reads by that name.
    return fmt::format(
        R"(<form method="post" action="/release"><input type="hidden" name="formToken" value="{}">)"
        R"(<input type="hidden" data-key name="{}" value="{}">)"
        R"(<label>Block for <input type="number" name="blockMinutes" min="0" max="{}" value="0"> min</label>)"
        R"(<button type="submit" aria-label="Release {}">Release</button></form>)",
        locks::markupEscaped(formToken), locks::markupEscaped(field), locks::markupEscaped(key), maxMinutes,
        target);
}

// The fixed texts of one table. The members are views, so they must point at text that outlives
// the shape, as the literals below do.
struct TableShape
{
    // The id, caption and field go into the markup unescaped, so they have to be plain text
    // without markup characters; only the empty text is escaped.
    std::string_view id;
    std::string_view caption;
    std::string_view field; // what a row's release form names by the row's key
    std::string_view empty;
};

// A table's column heads, each name escaped.
std::string columnHeadsHtml(const std::vector<std::string>& columns)
{
    std::string html;
    for (const std::string& column : columns)
        html += fmt::format(R"(<th scope="col">{}</th>)", locks::markupEscaped(column));
    return html;
}

// A row's cells, each escaped; the first heads the row.
std::string rowCellsHtml(const ViewRow& row)
{
    std::string html;
    for (std::size_t column = 0; column < row.cells.size(); ++column)
        html += column == 0
                    ? fmt::format(R"(<th scope="row">{}</th>)", locks::markupEscaped(row.cells[column]))
                    : fmt::format("<td>{}</td>", locks::markupEscaped(row.cells[column]));
    return html;
}

// Puts the table together from the view's columns and rows and adds a last column of release
// forms. The empty text is also kept in data-empty, so it is in the page even while the table has
// rows.
std::string tableHtml(const TableShape& shape, const ViewTable& table, std::string_view formToken)
{
    std::string html = fmt::format(R"(<table id="{}" data-field="{}" data-empty="{}"><caption>{}</caption>)",
                                   shape.id, shape.field, locks::markupEscaped(shape.empty), shape.caption);
    html += "<thead><tr>";
    html += columnHeadsHtml(table.columns);
    html += R"(<th scope="col">Release</th></tr></thead><tbody>)";
    // The one cell spans the view's columns and the Release column: 4 columns give a colspan of 5.
    if (table.rows.empty())
        html += fmt::format(R"(<tr class="empty"><td colspan="{}">{}</td></tr>)", table.columns.size() + 1,
                            locks::markupEscaped(shape.empty));
    for (const ViewRow& row : table.rows) {
        html += "<tr>";
        html += rowCellsHtml(row);
        html += "<td>" + releaseForm(formToken, shape.field, std::to_string(row.key)) + "</td></tr>";
    }
    return html + "</tbody></table>\n";
}

// The third value of each shape is a form field name that WebConsole::release looks up, so "lock"
// and "session" must change in both places together.
constexpr TableShape lockShape{"locks", "Locks", "lock", "The server serves no attached lock."};
constexpr TableShape sessionShape{"sessions", "Sessions", "session", "No sessions."};

protocol::Message rowsJson(const ViewTable& table)
{
    // Started as an array, so that a table without rows becomes [] and not null.
    protocol::Message rows = protocol::Message::array();
    for (const ViewRow& row : table.rows)
        rows.push_back({{"key", row.key}, {"cells", row.cells}});
    return rows;
}

} // namespace

// The summary table goes through encodeUsage and usageTable, while the charts and their tables
// read the summary directly. The flag only picks words and links, so it must fit the range and
// bucket the summary was made with, as WebConsole::usageSection sees to.
std::string usageSectionHtml(const usage::UsageSummary& summary, bool week)
{
    const std::string_view span = week ? "the last 7 days" : "the last 24 hours";
    std::string html = fmt::format(
        R"(<section id="usage" aria-labelledby="usage-heading"><h2 id="usage-heading">Seat usage, {}</h2>)"
        R"(<p class="quiet">{} (UTC). Show <a href="{}">{}</a>.</p>)",
        span,
        locks::markupEscaped(usage::minuteText(summary.since) + " to " + usage::minuteText(summary.until)),
        week ? "/" : "/?range=7d", week ? "the last 24 hours" : "the last 7 days");
    // These rows get no release form, so the heads and cells are used without the extra column.
    // With no rows, the return below has to close the section opened above.
    const ViewTable table = usageTable(encodeUsage(summary));
    if (table.rows.empty())
        return html + "<p>The server serves no attached lock.</p></section>\n";
    html += R"(<table id="usage-summary"><caption>Per lock</caption><thead><tr>)";
    html += columnHeadsHtml(table.columns);
    html += "</tr></thead><tbody>";
    for (const ViewRow& row : table.rows) {
        html += "<tr>";
        html += rowCellsHtml(row);
        html += "</tr>";
    }
    html += "</tbody></table>";
    const std::string_view bucket = week ? "hour" : "5 minutes";
    // Each lock's title serves twice: escaped as the figure's caption, and as it is for the chart,
    // which takes plain text here.
    for (const usage::UsageSummary::Lock& lock : summary.locks) {
        const std::string title = fmt::format("Lock {}: seats in use over {}, most per {}; {} seats",
                                              lock.slot, span, bucket, lock.seats);
        html += fmt::format(R"(<figure class="usage-lock" id="usage-lock-{}"><figcaption>{}</figcaption>)",
                            lock.slot, locks::markupEscaped(title));
        html += usage::usageChartSvg(lock, summary, title);
        // Joined first and escaped once as a whole: two hosts give "a 1.50 h, b 0.25 h", and no
        // hosts give "none".
        std::string hosts;
        for (const auto& use : lock.topHosts)
            hosts += (hosts.empty() ? "" : ", ") + fmt::format("{} {:.2f} h", use.name, use.seatHours);
        html += fmt::format(R"(<p class="quiet">Top hosts by seat-hours: {}</p>)",
                            locks::markupEscaped(hosts.empty() ? "none" : hosts));
        html += fmt::format(R"(<details><summary>Lock {} as a table</summary><table class="usage-table">)"
                            R"(<caption>Lock {}: most seats in use per {} ({} seats)</caption><thead><tr>)"
                            R"(<th scope="col">From (UTC)</th><th scope="col">Most in use</th>)"
                            R"(<th scope="col">Refused (no seat)</th></tr></thead><tbody>)",
                            lock.slot, lock.slot, bucket, lock.seats);
        for (const auto& point : lock.series)
            html +=
                fmt::format(R"(<tr><th scope="row">{}</th><td>{}</td><td>{}</td></tr>)",
                            locks::markupEscaped(usage::minuteText(point.at)), point.peak, point.refusals);
        html += "</tbody></table></details></figure>";
    }
    return html + "</section>\n";
}

// Uses the same section id and heading id as usageSectionHtml, so the two are alternatives and
// must not both stand in one page.
std::string usageMissingHtml(std::string_view why)
{
    return fmt::format(
        R"(<section id="usage" aria-labelledby="usage-heading"><h2 id="usage-heading">Seat usage</h2>)"
        R"(<p class="quiet">{}</p></section>)"
        "\n",
        locks::markupEscaped(why));
}

// The notice and shownAt are plain text and are escaped here, but usage is inserted as it is: the
// caller must pass finished HTML or nothing.
std::string statusPageHtml(const protocol::Message& report, std::string_view formToken,
                           std::string_view notice, std::string_view shownAt, std::string_view usage)
{
    // An empty list only sets the hidden attribute on its section further down; the section and
    // its list element stay in the page under their ids.
    std::string blocked;
    for (const std::string& note : blockedNotes(report))
        blocked += "<li>" + locks::markupEscaped(note) + "</li>";
    std::string keys;
    for (const std::string& note : keyNotes(report))
        keys += "<li>" + locks::markupEscaped(note) + "</li>";
    // The placeholders are filled by position, so a new one needs its argument at the same place
    // in the list. Braces inside the style and script are not read as placeholders, because both
    // come in as arguments.
    return fmt::format(
        R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Lock server status</title>
<style>{}</style>
</head>
<body>
<header>
<h1>Lock server status</h1>
<p id="server" class="quiet">{}</p>
</header>
<main>
<p id="notice" role="status">{}</p>
{}{}{}<section aria-labelledby="blocked-heading"{}><h2 id="blocked-heading">Blocked addresses</h2><ul id="blocked">{}</ul></section>
<section aria-labelledby="keys-heading"{}><h2 id="keys-heading">Keys to replace</h2><ul id="key-notes">{}</ul></section>
<p id="shown-at" class="quiet">Shown at {}.</p>
</main>
<template id="release-form">{}</template>
<script>{}</script>
</body>
</html>
)",
        assets::statusStyle, locks::markupEscaped(serverSummary(report)), locks::markupEscaped(notice),
        tableHtml(lockShape, lockTable(report), formToken),
        tableHtml(sessionShape, sessionTable(report), formToken), usage, blocked.empty() ? " hidden" : "",
        blocked, keys.empty() ? " hidden" : "", keys, locks::markupEscaped(shownAt),
        releaseForm(formToken, "", ""), assets::statusScript);
}

// Holds neither the usage section nor a form token, so a refresh from this data brings new figures
// for the tables and notes only.
protocol::Message statusPageJson(const protocol::Message& report)
{
    return {{"server", serverSummary(report)},
            {"locks", rowsJson(lockTable(report))},
            {"sessions", rowsJson(sessionTable(report))},
            {"blocked", blockedNotes(report)},
            {"keyNotes", keyNotes(report)}};
}

const std::string& statusPageSecurityPolicy()
{
    // Built on the first call and kept, so the returned reference stays valid and the hashes are
    // computed once. This relies on the style and script staying the same for the whole run.
    static const std::string policy = fmt::format(
        "default-src 'none'; style-src {}; script-src {}; connect-src 'self'; form-action 'self'; "
        "frame-ancestors 'none'; base-uri 'none'",
        hashSource(assets::statusStyle), hashSource(assets::statusScript));
    return policy;
}

} // namespace yelk::server
