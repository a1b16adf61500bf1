/*
 * Turns recorded seats, per-minute peaks and refusals into one summary per lock, and reads the
 * text that says where such a report starts. usageReport runs three queries in turn and gathers
 * their rows in a map keyed by slot, which also puts the locks in slot order. Seat rows become
 * clipped spans, which give the seat-hours and later name the hosts behind each full period. So
 * the spans must be complete before the last loop, which builds those periods and moves the locks
 * into the summary.
 */
#include "server/usage/UsageReport.h"

#include "locks/Utf8Text.h"
#include "server/usage/HistoryDatabase.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace yelk::server::usage {

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// A seat held for a while. from is never after to, so lengths can be summed without a check.
struct Span
{
    std::string host;
    std::string process;
    std::int64_t from; // ms, clipped to the report's time
    std::int64_t to;
};

// Converts at 3'600'000 ms to the hour, so 5'400'000 ms become 1.5 seat-hours. The map yields
// names in order and the sort is stable, so names with equal hours stay in name order when the
// list is cut to topCount.
std::vector<UsageSummary::Use> topOf(const std::map<std::string, std::int64_t>& heldMs)
{
    std::vector<UsageSummary::Use> uses;
    for (const auto& [name, ms] : heldMs)
        uses.push_back({name, static_cast<double>(ms) / 3'600'000.0});
    std::ranges::stable_sort(uses, std::ranges::greater{}, &UsageSummary::Use::seatHours);
    if (uses.size() > UsageSummary::topCount)
        uses.resize(UsageSummary::topCount);
    return uses;
}

} // namespace

Time parseSince(std::string_view text, Time now)
{
    const std::string expected = "\"" + std::string(text) +
                                 "\" is not a time to report from: give hours or days before now (24h, 7d, "
                                 "30d) or a day YYYY-MM-DD (UTC)";
    // A count before now: "24h" splits into 24 and 'h'. Zero or a count above 4000 days (96000
    // hours) throws here and is not tried as a day.
    if (text.size() >= 2 && (text.back() == 'h' || text.back() == 'd')) {
        const auto count = locks::wholeNumber(text.substr(0, text.size() - 1));
        // Within the longest history a server keeps, and then some.
        if (!count || *count < 1 || *count > (text.back() == 'h' ? 24 * 4000 : 4000))
            throw std::invalid_argument(expected);
        return now - (text.back() == 'h' ? std::chrono::hours(*count) : std::chrono::days(*count));
    }
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        const auto year = locks::wholeNumber(text.substr(0, 4));
        const auto month = locks::wholeNumber(text.substr(5, 2));
        const auto day = locks::wholeNumber(text.substr(8, 2));
        if (year && month && day && *month >= 1 && *day >= 1) {
            const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                                   std::chrono::month(static_cast<unsigned>(*month)),
                                                   std::chrono::day(static_cast<unsigned>(*day))};
            // Refuses days the calendar lacks: 2023-02-30 passes the checks above but is not ok,
            // so it reaches the throw below.
            if (date.ok())
                return std::chrono::sys_days(date);
        }
    }
    throw std::invalid_argument(expected);
}

UsageSummary usageReport(HistoryDatabase& history, const UsageQuery& query)
{
    UsageSummary summary;
    summary.since = query.since;
    summary.until = query.until;
    const std::int64_t sinceMs = millisecondsOf(query.since);
    const std::int64_t untilMs = millisecondsOf(query.until);
    const std::int64_t firstMinute = minuteOf(query.since);
    // The end is exclusive, so a minute that until cuts through needs one more: until 10:05:30
    // takes in minute 10:05, while until 10:05:00 stops after 10:04.
    const std::int64_t endMinute =
        minuteOf(query.until) + (minuteStart(minuteOf(query.until)) < query.until ? 1 : 0);

    std::map<std::int64_t, UsageSummary::Lock> locks;
    // Finds or creates a lock's entry. References into a std::map stay valid while other entries
    // are added, so the loops below can hold one.
    auto lockOf = [&locks](std::int64_t slot) -> UsageSummary::Lock& {
        UsageSummary::Lock& lock = locks[slot];
        lock.slot = slot;
        return lock;
    };
    // Creating the entry is enough to have the lock reported, with zeros when no row mentions it.
    if (query.lock)
        lockOf(*query.lock);
    for (const std::int64_t slot : query.listed) {
        if (!query.lock || slot == *query.lock)
            lockOf(slot);
    }

    std::map<std::int64_t, std::vector<Span>> spans;
    {
        auto rows =
            history.query(Statement::SelectSeats).bind(1, sinceMs).bind(2, untilMs).bind(3, query.lock);
        while (rows.step()) {
            // Columns go by their position in SelectSeats: 0 lock, 2 address, 3 host, 4 process, 5
            // granted_at, 6 ended_at. A change to that column list must be matched here.
            const std::int64_t slot = rows.integer(0);
            std::string host = rows.text(3);
            if (host.empty())
                host = rows.text(2); // the address, for a client that did not name its host
            std::string process = rows.text(4);
            if (process.empty())
                process = "(not said)";
            const std::int64_t from = std::max(rows.integer(5), sinceMs);
            // A seat with no recorded end counts as held up to until.
            const std::int64_t to = std::min(rows.optionalInteger(6).value_or(untilMs), untilMs);
            spans[slot].push_back({std::move(host), std::move(process), from, std::max(from, to)});
        }
    }
    for (const auto& [slot, held] : spans) {
        UsageSummary::Lock& lock = lockOf(slot);
        std::map<std::string, std::int64_t> byHost;
        std::map<std::string, std::int64_t> byProcess;
        for (const Span& span : held) {
            // Seats held side by side add up: two sessions of one host for an hour each make 2
            // seat-hours.
            byHost[span.host] += span.to - span.from;
            byProcess[span.process] += span.to - span.from;
        }
        lock.sessions = static_cast<std::int64_t>(held.size());
        lock.hosts = static_cast<std::int64_t>(byHost.size());
        lock.topHosts = topOf(byHost);
        lock.topProcesses = topOf(byProcess);
    }

    // The index of the point a time belongs to: with since 10:00 and buckets of 60 minutes, 11:30
    // gives 90 / 60 = 1. The first minute read may begin before since; it then counts for the
    // lock's totals but for no point.
    const auto bucketOf = [&](Time at) -> std::optional<std::size_t> {
        if (!query.bucket || at < query.since || at >= query.until)
            return std::nullopt;
        return static_cast<std::size_t>((at - query.since) / *query.bucket);
    };
    std::size_t buckets = 0;
    // Rounds up in whole minutes: 150 minutes in buckets of 60 give (150 + 59) / 60 = 3 points,
    // the last one covering half an hour.
    if (query.bucket && query.until > query.since)
        buckets = static_cast<std::size_t>((query.until - query.since + *query.bucket - minutes(1)) /
                                           *query.bucket);
    // Lays out the whole series on first use, so that quiet buckets keep a point with zeros and
    // their start time.
    auto seriesOf = [&](UsageSummary::Lock& lock) -> std::vector<UsageSummary::Point>& {
        if (lock.series.size() != buckets) {
            lock.series.resize(buckets);
            for (std::size_t i = 0; i < buckets; ++i)
                lock.series[i].at = query.since + *query.bucket * static_cast<int>(i);
        }
        return lock.series;
    };

    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> full; // merged minutes
    {
        auto rows = history.query(Statement::SelectMinutes)
                        .bind(1, firstMinute)
                        .bind(2, endMinute)
                        .bind(3, query.lock);
        while (rows.step()) {
            UsageSummary::Lock& lock = lockOf(rows.integer(0));
            const std::int64_t minute = rows.integer(1);
            const auto peak = static_cast<std::int32_t>(rows.integer(2));
            lock.seats =
                static_cast<std::int32_t>(rows.integer(3)); // rows come in time order: the last stays
            lock.peak = std::max(lock.peak, peak);
            // A lock recorded with no seats would otherwise count as full at a peak of 0.
            if (lock.seats > 0 && peak >= lock.seats) {
                ++lock.fullMinutes;
                auto& periods = full[lock.slot];
                // Periods are half-open and minutes arrive in order within a lock, so only the
                // last one can grow: full minutes 100, 101 and 103 become [100, 102) and [103,
                // 104).
                if (!periods.empty() && periods.back().second == minute)
                    periods.back().second = minute + 1;
                else
                    periods.emplace_back(minute, minute + 1);
            }
            if (const auto bucket = bucketOf(minuteStart(minute))) {
                auto& point = seriesOf(lock)[*bucket];
                point.peak = std::max(point.peak, peak);
            }
        }
    }
    {
        auto rows =
            history.query(Statement::SelectRefusals).bind(1, sinceMs).bind(2, untilMs).bind(3, query.lock);
        while (rows.step()) {
            UsageSummary::Lock& lock = lockOf(rows.integer(0));
            ++lock.refusals;
            if (const auto bucket = bucketOf(timeOf(rows.integer(1))))
                ++seriesOf(lock)[*bucket].refusals;
        }
    }

    for (auto& [slot, lock] : locks) {
        // Gives locks without minutes or refusals their empty points too.
        if (query.bucket)
            seriesOf(lock);
        auto& periods = full[slot];
        // Skips all but the latest periods: of 8, the first 3 are passed over and indexes 3 to 7
        // remain.
        const std::size_t first = periods.size() > UsageSummary::fullPeriodCount
                                      ? periods.size() - UsageSummary::fullPeriodCount
                                      : 0;
        for (std::size_t i = first; i < periods.size(); ++i) {
            UsageSummary::FullPeriod period{
                minuteStart(periods[i].first), minuteStart(periods[i].second), {}};
            const std::int64_t from = millisecondsOf(period.start);
            const std::int64_t to = millisecondsOf(period.end);
            std::set<std::string> hosts;
            for (const Span& span : spans[slot]) {
                // Both ends are strict, so a seat that ended just as the period began is not
                // named. The set names a host once however many seats it held.
                if (span.from < to && span.to > from)
                    hosts.insert(span.host);
            }
            period.hosts.assign(hosts.begin(), hosts.end());
            lock.fullPeriods.push_back(std::move(period));
        }
        summary.locks.push_back(std::move(lock));
    }
    return summary;
}

} // namespace yelk::server::usage
