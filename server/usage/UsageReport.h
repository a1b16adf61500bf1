#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::server::usage {

class HistoryDatabase;

using Time = std::chrono::system_clock::time_point;

// What a usage report covers: [since, until), of one lock or every lock; with a bucket, each lock's
// seats in use over the time too, one point a bucket (for a chart).
struct UsageQuery
{
    Time since;
    Time until;
    std::optional<std::int64_t> lock;
    std::optional<std::chrono::minutes> bucket;
    std::vector<std::int64_t> listed; // locks listed even when unused (of lock, when given)
};

// Do we have enough seats: per lock, how full it was, how often a login was refused for want of a
// seat, and who used it most.
struct UsageSummary
{
    struct Use
    {
        std::string name; // a host, or the address of a client that did not say; a process
        double seatHours = 0;
    };
    // Minutes when every seat was in use, merged; the hosts seated then.
    struct FullPeriod
    {
        Time start;
        Time end;
        std::vector<std::string> hosts;
    };
    struct Point
    {
        Time at;               // the bucket's start
        std::int32_t peak = 0; // the most seats in use within it
        std::int64_t refusals = 0;
    };
    struct Lock
    {
        std::int64_t slot = 0;
        std::int32_t seats = 0; // the lock's seat count as last recorded
        std::int32_t peak = 0;
        std::int64_t fullMinutes = 0;
        std::int64_t refusals = 0;
        std::int64_t sessions = 0; // seats granted that were held within the time
        std::int64_t hosts = 0;
        std::vector<Use> topHosts;           // by seat-hours, the most first
        std::vector<Use> topProcesses;       // likewise
        std::vector<FullPeriod> fullPeriods; // the last ones, the earliest first
        std::vector<Point> series;           // with a bucket only
    };

    Time since;
    Time until;
    std::vector<Lock> locks; // by slot

    static constexpr std::size_t topCount = 5;
    static constexpr std::size_t fullPeriodCount = 5;
};

// The report over an open history. Throws HistoryError when the history cannot be read.
UsageSummary usageReport(HistoryDatabase& history, const UsageQuery& query);

// The start of a report's time: "24h", "7d", "30d" (any whole number of hours or days before now),
// or a day "YYYY-MM-DD" (from its midnight, UTC). Throws std::invalid_argument saying what is
// expected.
Time parseSince(std::string_view text, Time now);

} // namespace yelk::server::usage
