#include "FigureTable.h"

#include "Benchmarks.h"

#include <algorithm>
#include <cstdio>

namespace yelk::bench {

namespace {

using Kind = Quantity::Kind;

constexpr double mebibyte = 1024.0 * 1024.0;

// The quantity's value in its unit; none when its benchmark gave none, with the reason added to missing.
std::optional<double> valueOf(const Quantity& quantity, const std::map<std::string, Measurement>& results,
                              std::string& missing)
{
    const auto note = [&missing](const std::string& reason) {
        missing += (missing.empty() ? "" : "; ") + reason;
    };
    const auto found = results.find(quantity.benchmark);
    if (found == results.end() || (found->second.secondsPerIteration.empty() && !found->second.failed())) {
        note(quantity.benchmark + " was not run");
        return std::nullopt;
    }
    const Measurement& measurement = found->second;
    if (measurement.failed()) {
        note(quantity.benchmark + " failed: " + measurement.error);
        return std::nullopt;
    }
    const double items = measurement.typicalCounter(counter::items).value_or(1);
    if (quantity.kind == Kind::Counter || quantity.kind == Kind::CounterPerItem) {
        const auto value = measurement.typicalCounter(quantity.counter);
        if (!value)
            note(quantity.benchmark + " reported no " + quantity.counter);
        const double per = quantity.kind == Kind::CounterPerItem ? items : 1;
        return value ? std::optional(*value / per * quantity.scale) : std::nullopt;
    }
    const double seconds = measurement.typicalSeconds();
    if (quantity.kind == Kind::TimePerItem)
        return seconds / items * quantity.scale;
    return items / seconds * quantity.scale;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
}

// Ratio goals carry no unit, while a value goal takes the unit of the figure's value, so its limit
// has to be given in that unit, such as 16 for 16 KiB.
std::string goalText(const Goal& goal, const std::string& unit)
{
    switch (goal.kind) {
    case Goal::Kind::RatioAtMost:
        return "≤ " + number(goal.limit) + "×";
    case Goal::Kind::RatioAtLeast:
        return "≥ " + number(goal.limit) + "×";
    case Goal::Kind::ValueAtMost:
        return "≤ " + number(goal.limit) + " " + unit;
    case Goal::Kind::Report:
        break;
    }
    return "report";
}

std::string withUnit(const std::optional<double>& value, const std::string& unit)
{
    return value ? number(*value) + " " + unit : "—";
}

// Width on a terminal: UTF-8 continuation bytes take no column.
std::size_t columns(const std::string& text)
{
    // Counts the bytes that begin a character: "µs" has three bytes but two columns, and "≤" has
    // three bytes but one. Padding by size() would shift each line that holds such a sign.
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Lines of cells as columns: text to the left, numbers to the right.
void printColumns(std::ostream& out, const std::vector<std::vector<std::string>>& lines)
{
    // The first line, the header, fixes the number of columns, so lines must not be empty and no
    // later line may have more cells than the first.
    std::vector<std::size_t> widths(lines.front().size(), 0);
    for (const auto& line : lines)
        for (std::size_t column = 0; column < line.size(); ++column)
            widths[column] = std::max(widths[column], columns(line[column]));
    for (const auto& line : lines) {
        for (std::size_t column = 0; column < line.size(); ++column) {
            // The subtraction can't wrap below zero, since each width is the maximum over all
            // lines, this one included.
            const std::string padding(widths[column] - columns(line[column]), ' ');
            out << (column == 0 ? "" : "  ")
                << (column == 0 ? line[column] + padding : padding + line[column]);
        }
        out << '\n';
    }
}

} // namespace

std::vector<Figure> benchmarkFigures(const BenchScale& scale)
{
    using GoalKind = Goal::Kind;
    const std::string clients = std::to_string(scale.clients);
    const std::string paced = std::to_string(scale.pacedSessions);
    const auto time = [](const char* benchmark, const char* unit, double scale) {
        return Quantity{benchmark, Kind::TimePerItem, {}, unit, scale};
    };
    const auto rate = [](const char* benchmark, const char* unit) {
        return Quantity{benchmark, Kind::ItemsPerSecond, {}, unit, 1};
    };
    const auto counted = [](const char* benchmark, const char* counterName, const char* unit, double scale) {
        return Quantity{benchmark, Kind::Counter, counterName, unit, scale};
    };
    const auto serverCpuPerRequest = [](const char* benchmark) {
        return Quantity{benchmark, Kind::CounterPerItem, counter::serverCpuSeconds, "µs", 1e6};
    };
    return {
        {"console start to first paint (offscreen, whole process)",
         time(name::consoleStart, "ms", 1e3),
         time(name::bareStart, "ms", 1e3),
         "bare Qt window with the same controls",
         {GoalKind::RatioAtMost, 1.2}},
        {"console peak memory after start",
         counted(name::consoleStart, counter::peakBytes, "MiB", 1 / mebibyte),
         counted(name::bareStart, counter::peakBytes, "MiB", 1 / mebibyte),
         "the same bare window",
         {GoalKind::RatioAtMost, 1.2}},
        {"local Counter read through the component",
         time(name::componentRead, "µs", 1e6),
         time(name::sqliteSelect, "µs", 1e6),
         "prepared SQLite select of the same value",
         {GoalKind::RatioAtMost, 1.3}},
        {"local durable Counter write",
         time(name::componentWrite, "µs", 1e6),
         time(name::sqliteUpdate, "µs", 1e6),
         "one SQLite update in its own durable transaction",
         {GoalKind::RatioAtMost, 1.2}},
        {"network Counter read round trip through the component",
         time(name::networkRead, "µs", 1e6),
         time(name::rawRoundTrip, "µs", 1e6),
         "raw loopback TLS request/response of the same size",
         {GoalKind::RatioAtMost, 1.3}},
        {"server read throughput, " + clients + " concurrent clients",
         rate(name::serverReads, "reads/s"),
         rate(name::echoReads, "reads/s"),
         "minimal Asio echo server in TLS, the same clients",
         {GoalKind::RatioAtLeast, 0.9}},
        {"concurrent durable writes, " + clients + " clients",
         rate(name::serverWrites, "writes/s"),
         rate(name::sqliteUpdate, "writes/s"),
         "one fsync-bound write at a time (SQLite update loop)",
         {GoalKind::RatioAtLeast, 10}},
        // Against the disk alone, a slow disk would let a slow server pass: the transport is the limit.
        {"concurrent durable writes against the transport, " + clients + " clients",
         rate(name::serverWrites, "writes/s"),
         rate(name::echoReads, "exchanges/s"),
         "the echo server's exchanges in TLS, the same clients",
         {GoalKind::RatioAtLeast, 0.5}},
        // The wall-time rate above also holds the disk's sync, which the echo never waits for.
        {"server CPU per durable write against per echo exchange, " + clients + " clients",
         serverCpuPerRequest(name::serverWrites),
         serverCpuPerRequest(name::echoReads),
         "the echo server's CPU per exchange, the same clients",
         {GoalKind::Report}},
        {"server read throughput with its usage history (the default), " + clients + " clients",
         rate(name::serverReads, "reads/s"),
         rate(name::serverReadsWithoutHistory, "reads/s"),
         "the same server with --no-history",
         {GoalKind::Report}},
        {"concurrent durable writes with the usage history (the default), " + clients + " clients",
         rate(name::serverWrites, "writes/s"),
         rate(name::serverWritesWithoutHistory, "writes/s"),
         "the same server with --no-history",
         {GoalKind::Report}},
        {"a write's time in the server p50, 1 in 10 of " + clients + " clients writing, the others reading",
         counted(name::writesAmongReads, counter::serverWriteP50, "ms", 1e3),
         std::nullopt,
         "",
         {GoalKind::Report}},
        {"a write's time in the server p99 in that load",
         counted(name::writesAmongReads, counter::serverWriteP99, "ms", 1e3),
         std::nullopt,
         "",
         {GoalKind::Report}},
        {"server memory per seated idle session, " + std::to_string(scale.idleSessions) + " sessions",
         counted(name::idleSessions, counter::bytesPerSession, "KiB", 1 / 1024.0),
         std::nullopt,
         "",
         {GoalKind::ValueAtMost, 16}},
        {"read latency p50, " + paced + " seated sessions each reading once a second",
         counted(name::pacedReads, counter::readP50, "ms", 1e3),
         std::nullopt,
         "",
         {GoalKind::Report}},
        {"read latency p99, " + paced + " seated sessions each reading once a second",
         counted(name::pacedReads, counter::readP99, "ms", 1e3),
         std::nullopt,
         "",
         {GoalKind::ValueAtMost, 5}},
        {"the server's own time per read p99 in that load, from its metrics",
         counted(name::pacedReads, counter::serverReadP99, "ms", 1e3),
         std::nullopt,
         "",
         {GoalKind::ValueAtMost, 5}},
        {"the bench client's own lateness p99 in that load (it keeps up when small)",
         counted(name::pacedReads, counter::clientLateP99, "ms", 1e3),
         std::nullopt,
         "",
         {GoalKind::ValueAtMost, 1}},
        {"connect + login + first read, one client",
         time(name::login, "ms", 1e3),
         time(name::rawConnect, "ms", 1e3),
         "raw loopback TLS connect + one round trip",
         {GoalKind::Report}},
        {"TLS handshake's share of connect + login + first read",
         time(name::tlsHandshake, "ms", 1e3),
         time(name::login, "ms", 1e3),
         "connect + login + first read (the ratio is the share)",
         {GoalKind::Report}},
        {"server CPU per connect + login + first read",
         counted(name::login, counter::serverCpuSeconds, "µs", 1e6),
         std::nullopt,
         "",
         {GoalKind::Report}},
    };
}

FigureTable::FigureTable(std::vector<Figure> figures, const std::map<std::string, Measurement>& results)
{
    for (Figure& figure : figures) {
        // The figure is moved into the row first, and everything below reads it from there; the
        // loop variable no longer holds its contents.
        Row row{.figure = std::move(figure),
                .value = {},
                .baseline = {},
                .ratio = {},
                .holds = {},
                .missing = {}};
        row.value = valueOf(row.figure.value, results, row.missing);
        if (row.figure.baseline) {
            row.baseline = valueOf(*row.figure.baseline, results, row.missing);
            // A baseline of zero gives no ratio instead of a division by zero. A console start of
            // 230 ms against 200 ms for the bare window gives 1.15, which holds under a limit of
            // 1.2.
            if (row.value && row.baseline && *row.baseline > 0)
                row.ratio = *row.value / *row.baseline;
        }
        // The verdict stays empty for a figure that is only reported or whose numbers are missing,
        // so "not known" is kept apart from "missed". The limit itself still holds. Unrounded
        // numbers are compared: a ratio of 1.204 prints as 1.20× and yet misses a goal of at most
        // 1.2.
        const Goal& goal = row.figure.goal;
        if (goal.kind == Goal::Kind::RatioAtMost && row.ratio)
            row.holds = *row.ratio <= goal.limit;
        else if (goal.kind == Goal::Kind::RatioAtLeast && row.ratio)
            row.holds = *row.ratio >= goal.limit;
        else if (goal.kind == Goal::Kind::ValueAtMost && row.value)
            row.holds = *row.value <= goal.limit;
        m_rows.push_back(std::move(row));
    }
}

void FigureTable::print(std::ostream& out) const
{
    // The header and the rows below must keep the same six cells in the same order.
    std::vector<std::vector<std::string>> lines{{"figure", "value", "baseline", "ratio", "goal", "holds"}};
    for (const Row& row : m_rows) {
        const std::string& unit = row.figure.value.unit;
        lines.push_back({row.figure.title, withUnit(row.value, unit),
                         withUnit(row.baseline, row.figure.baseline ? row.figure.baseline->unit : ""),
                         row.ratio ? number(*row.ratio) + "×" : "—", goalText(row.figure.goal, unit),
                         row.holds ? (*row.holds ? "yes" : "NO") : "—"});
    }
    printColumns(out, lines);
    // The reasons follow the table instead of standing in its cells, where a long error message
    // would widen a whole column.
    for (const Row& row : m_rows) {
        if (!row.missing.empty())
            out << row.figure.title << ": " << row.missing << '\n';
    }
}

nlohmann::json FigureTable::toJson() const
{
    // An empty value becomes JSON null, so every entry has the same keys and a reader can tell an
    // unknown number from zero.
    const auto optional = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
    nlohmann::json figures = nlohmann::json::array();
    for (const Row& row : m_rows) {
        // The numbers go out unrounded, unlike in print; only the goal is the same formatted text.
        nlohmann::json entry{{"figure", row.figure.title},
                             {"value", optional(row.value)},
                             {"unit", row.figure.value.unit},
                             {"baseline", optional(row.baseline)},
                             {"baselineIs", row.figure.baselineDescription},
                             {"ratio", optional(row.ratio)},
                             {"goal", goalText(row.figure.goal, row.figure.value.unit)},
                             {"holds", optional(row.holds)}};
        // This key is present only when there is a reason to give.
        if (!row.missing.empty())
            entry["missing"] = row.missing;
        figures.push_back(std::move(entry));
    }
    return figures;
}

CurveTable::CurveTable(const BenchScale& scale, const std::map<std::string, Measurement>& results)
{
    const auto counted = [](const std::string& benchmark, const char* counterName, double scale) {
        return Quantity{benchmark, Kind::Counter, counterName, "", scale};
    };
    for (const int sessions : scale.curveSessions) {
        const std::string benchmark = sessionCurveName(sessions);
        Point point;
        point.sessions = sessions;
        // The first missing value says why; the others would only repeat it.
        point.bytesPerSession =
            valueOf(counted(benchmark, counter::bytesPerSession, 1 / 1024.0), results, point.missing);
        if (point.bytesPerSession) {
            std::string ignored;
            point.readP50 = valueOf(counted(benchmark, counter::readP50, 1e3), results, ignored);
            point.readP99 = valueOf(counted(benchmark, counter::readP99, 1e3), results, ignored);
            point.clientLateP99 = valueOf(counted(benchmark, counter::clientLateP99, 1e3), results, ignored);
            // The iteration's time, not per item: the items are the reads.
            point.loginSeconds = results.at(benchmark).typicalSeconds();
        }
        if (point.bytesPerSession && point.readP99)
            point.holds = *point.bytesPerSession <= kibPerSessionGoal && *point.readP99 <= readP99Goal;
        m_points.push_back(std::move(point));
    }
    m_title = "seated sessions, each reading once every " + std::to_string(scale.curvePeriod.count()) +
              " s (turns spread)";
}

void CurveTable::print(std::ostream& out) const
{
    // With no session counts in the scale, even the title and the header are left out.
    if (m_points.empty())
        return;
    // All points share one goal, so the text is built once and repeated in each row.
    const std::string goal = "≤ " + number(kibPerSessionGoal) + " KiB, p99 ≤ " + number(readP99Goal) + " ms";
    std::vector<std::vector<std::string>> lines{
        {"sessions", "KiB/session", "read p50", "read p99", "client late p99", "logins", "goal", "holds"}};
    for (const Point& point : m_points) {
        lines.push_back({std::to_string(point.sessions), withUnit(point.bytesPerSession, "KiB"),
                         withUnit(point.readP50, "ms"), withUnit(point.readP99, "ms"),
                         withUnit(point.clientLateP99, "ms"), withUnit(point.loginSeconds, "s"), goal,
                         point.holds ? (*point.holds ? "yes" : "NO") : "—"});
    }
    out << '\n' << m_title << ":\n";
    printColumns(out, lines);
    for (const Point& point : m_points) {
        if (!point.missing.empty())
            out << point.sessions << " sessions: " << point.missing << '\n';
    }
}

nlohmann::json CurveTable::toJson() const
{
    // As in the figure table, null stands for a number that could not be had, holds included.
    const auto optional = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
    nlohmann::json points = nlohmann::json::array();
    for (const Point& point : m_points) {
        nlohmann::json entry{{"sessions", point.sessions},
                             {"kibPerSession", optional(point.bytesPerSession)},
                             {"readP50Ms", optional(point.readP50)},
                             {"readP99Ms", optional(point.readP99)},
                             {"clientLateP99Ms", optional(point.clientLateP99)},
                             {"loginSeconds", optional(point.loginSeconds)},
                             {"holds", optional(point.holds)}};
        if (!point.missing.empty())
            entry["missing"] = point.missing;
        points.push_back(std::move(entry));
    }
    // An object rather than a bare array, because the title carries the read period, which the
    // points themselves do not.
    return {{"title", m_title}, {"points", std::move(points)}};
}

} // namespace yelk::bench
