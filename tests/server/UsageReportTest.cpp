// The usage report's figures over a history written in the test: peaks, minutes with every seat in
// use, refusals, sessions and hosts, the edges of the report's time, an empty history; and how a
// report's start is read.
#include "server/operator/UsageView.h"
#include "server/usage/HistoryDatabase.h"
#include "server/usage/UsageHistory.h"
#include "server/usage/UsageReport.h"

#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using server::usage::HistoryDatabase;
using server::usage::Statement;
using server::usage::Time;
using server::usage::UsageQuery;
using server::usage::UsageSummary;

// 2026-12-01 00:00 UTC and a time of that day.
const Time day = std::chrono::sys_days(std::chrono::year(2026) / 12 / 1);
// Takes an offset from midnight UTC; hours convert to minutes by themselves, so at(9h + 58min) is
// 09:58 of the day and at(10h) is 10:00.
Time at(std::chrono::minutes time)
{
    return day + time;
}

// Milliseconds since the Unix epoch, the unit in which the fixture stores the start and end of a
// seat and the time of a refusal.
std::int64_t ms(Time time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The number of the whole minute since the Unix epoch. Samples are keyed by it, unlike seats and
// refusals, which carry milliseconds; mixing the two units would put rows far outside the report's
// time.
std::int64_t minuteOf(Time time)
{
    return std::chrono::floor<std::chrono::minutes>(time).time_since_epoch().count();
}

// The day's history: lock 1 (2 seats) full from 10:00 to 10:05 and from 10:10 to 10:12 with three
// refusals, a seat held since the evening before; lock 2 (3 seats) lightly used at 11:00.
class UsageHistoryFixture
{
public:
    UsageHistoryFixture() : m_db(m_temp.folder() / "usage.db", HistoryDatabase::Mode::Write)
    {
        seat(1, 1, "build-01", "make", at(9h + 58min), at(10h + 12min));
        seat(1, 2, "ws-anna", "console", at(10h), at(10h + 5min));
        seat(1, 3, "", "", at(10h + 10min), at(10h + 12min)); // a client that named no host
        seat(1, 4, "night-01", "backup", day - 1h, at(30min));
        seat(2, 5, "ws-ben", "console", at(11h), at(11h + 30min));
        // Seven minutes with both seats in use, in two runs: 10:00 to 10:04 and 10:10 to 10:11.
        // They are what the whole day's 7 full minutes and 2 full periods rest on.
        for (const auto minute : {10h + 0min, 10h + 1min, 10h + 2min, 10h + 3min, 10h + 4min, 10h + 10min, 10h + 11min})
            sample(1, at(minute), 2, 2);
        // One seat of two in use: this minute is sampled but not full, so the first full period
        // ends at 10:05.
        sample(1, at(10h + 5min), 1, 2);
        // Half past eleven the evening before, so a report from midnight must leave this sample
        // out.
        sample(1, day - 30min, 1, 2);
        sample(2, at(11h), 1, 3);
        for (const auto minute : {10h + 2min, 10h + 3min, 10h + 11min})
            refusal(1, at(minute));
    }

    HistoryDatabase& history() { return m_db; }

private:
    void seat(std::int64_t slot, std::int64_t session, std::string_view host, std::string_view process, Time from,
              Time to)
    {
        m_db.query(Statement::InsertSeat)
            .bind(1, slot)
            .bind(2, session)
            .bind(3, std::string_view("read"))
            .bind(4, "192.0.2." + std::to_string(session))
            .bind(5, host)
            .bind(6, process)
            .bind(7, ms(from))
            .run();
        // Here the session is bound first and the lock second, the reverse of InsertSeat. Both are
        // plain integers, so swapping them would compile and close the wrong row or none.
        m_db.query(Statement::EndSeat)
            .bind(1, session)
            .bind(2, slot)
            .bind(3, ms(to))
            .bind(4, std::string_view("bye"))
            .run();
    }
    void sample(std::int64_t slot, Time minute, std::int64_t peak, std::int64_t seats)
    {
        m_db.query(Statement::UpsertMinute).bind(1, slot).bind(2, minuteOf(minute)).bind(3, peak).bind(4, seats).run();
    }
    // Each refusal comes from the host ws-late, which never gets a seat. It must raise the
    // refusals and leave sessions and hosts alone: lock 1 has four hosts over the day, and ws-late
    // is not among them.
    void refusal(std::int64_t slot, Time time)
    {
        m_db.query(Statement::InsertEvent)
            .bind(1, ms(time))
            .bind(2, std::string_view("refused"))
            .bind(3, std::optional(slot))
            .bind(4, std::string_view("192.0.2.99"))
            .bind(5, std::string_view("ws-late"))
            .bind(6, std::string_view("console"))
            .bind(7, std::int64_t{1})
            .run();
    }

    // Declared before m_db because members are built in this order and the database's path needs
    // the folder. Destruction runs the other way, so the database is closed before its folder's
    // owner goes.
    TempStore m_temp;
    HistoryDatabase m_db;
};

// One lock of the summary flattened to plain numbers, so that a case can state it in a single
// line. The order of the fields is the order in the table: {1, 2, 2, 7, 3, 4, 4, 2} reads as lock
// 1, 2 seats, peak 2, 7 full minutes, 3 refusals, 4 sessions, 4 hosts, 2 full periods.
struct LockFigures
{
    std::int64_t slot;
    std::int32_t seats;
    std::int32_t peak;
    std::int64_t fullMinutes;
    std::int64_t refusals;
    std::int64_t sessions;
    std::int64_t hosts;
    // Only how many there are; their bounds and hosts are checked in the detail test below.
    std::size_t fullPeriods;

    bool operator==(const LockFigures&) const = default;
};

// GoogleTest prints the vectors with this when they differ, so a failure names each figure instead
// of showing raw bytes.
std::ostream& operator<<(std::ostream& out, const LockFigures& lock)
{
    return out << "{lock " << lock.slot << ", seats " << lock.seats << ", peak " << lock.peak << ", full minutes "
               << lock.fullMinutes << ", refusals " << lock.refusals << ", sessions " << lock.sessions
               << ", hosts " << lock.hosts << ", full periods " << lock.fullPeriods << "}";
}

struct Case
{
    const char* name;
    Time since;
    Time until;
    // Empty reports the locks with something recorded in the time; a number reports that lock
    // alone, even when it has nothing recorded.
    std::optional<std::int64_t> lock;
    std::vector<LockFigures> expected;
};

class UsageReportTest : public testing::TestWithParam<Case>
{
protected:
    UsageHistoryFixture m_history;
};

TEST_P(UsageReportTest, Figures)
{
    const Case& c = GetParam();
    const UsageSummary summary = server::usage::usageReport(m_history.history(), {c.since, c.until, c.lock, {}, {}});
    // The vectors are compared in order, so the locks must also come out by ascending number, as
    // the cases list them.
    std::vector<LockFigures> figures;
    for (const auto& lock : summary.locks)
        figures.push_back({lock.slot, lock.seats, lock.peak, lock.fullMinutes, lock.refusals, lock.sessions, lock.hosts,
                           lock.fullPeriods.size()});
    EXPECT_EQ(figures, c.expected);
}

// Seats are cut by the report's time with the end exclusive, as minutes are. In
// SinceCutsEarlierMinutes the seat of ws-anna ends exactly at 10:05, where the report starts, and
// is not counted: build-01 and the unnamed client remain, 2 sessions on 2 hosts. In
// UntilIsExclusive the same rule leaves 10:00, 10:01 and 10:02, 3 full minutes in one period.
INSTANTIATE_TEST_SUITE_P(
    UsageReport, UsageReportTest,
    testing::Values(
        // The seat held since the evening before counts; its minutes before midnight do not.
        Case{"WholeDay", day, day + 24h, {}, {{1, 2, 2, 7, 3, 4, 4, 2}, {2, 3, 1, 0, 0, 1, 1, 0}}},
        Case{"OneLock", day, day + 24h, 2, {{2, 3, 1, 0, 0, 1, 1, 0}}},
        // From 10:05: the second full period and its refusal only.
        Case{"SinceCutsEarlierMinutes", at(10h + 5min), day + 24h, {}, {{1, 2, 2, 2, 1, 2, 2, 1}, {2, 3, 1, 0, 0, 1, 1, 0}}},
        // Until 10:03: the minutes 10:00 to 10:02 and the refusal at 10:02; the one at 10:03 is out.
        Case{"UntilIsExclusive", at(9h), at(10h + 3min), 1, {{1, 2, 2, 3, 1, 2, 2, 1}}},
        Case{"EmptyHistoryOfTheTime", day + 48h, day + 72h, {}, {}},
        // A lock asked for by number is listed, if unused with zeros.
        Case{"AskedForLockUnused", day + 48h, day + 72h, 3, {{3, 0, 0, 0, 0, 0, 0, 0}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UsageReportDetailTest, FullPeriodsNameTheHostsSeatedAndTopHostsRankBySeatHours)
{
    UsageHistoryFixture history;
    const UsageSummary summary = server::usage::usageReport(history.history(), {day, day + 24h, 1, {}, {}});
    ASSERT_EQ(summary.locks.size(), 1u);
    const auto& lock = summary.locks.front();
    ASSERT_EQ(lock.fullPeriods.size(), 2u);
    EXPECT_EQ(lock.fullPeriods[0].start, at(10h));
    EXPECT_EQ(lock.fullPeriods[0].end, at(10h + 5min));
    // build-01 held its seat from 09:58 to 10:12 and so appears in both periods. The names are
    // expected in alphabetical order, which puts the address first in the second period.
    EXPECT_EQ(lock.fullPeriods[0].hosts, (std::vector<std::string>{"build-01", "ws-anna"}));
    EXPECT_EQ(lock.fullPeriods[1].start, at(10h + 10min));
    // One minute past the last full sample, 10:11: a period's end is exclusive.
    EXPECT_EQ(lock.fullPeriods[1].end, at(10h + 12min));
    // The client that named no host is shown by its address.
    EXPECT_EQ(lock.fullPeriods[1].hosts, (std::vector<std::string>{"192.0.2.3", "build-01"}));
    ASSERT_EQ(lock.topHosts.size(), 4u);
    // night-01 held its seat 30 minutes of this day, build-01 14 minutes.
    EXPECT_EQ(lock.topHosts[0].name, "night-01");
    // The seat lasted from 23:00 to 00:30, an hour and a half, but only the part after midnight
    // lies in the report.
    EXPECT_NEAR(lock.topHosts[0].seatHours, 0.5, 1e-9);
    EXPECT_EQ(lock.topHosts[1].name, "build-01");
    EXPECT_NEAR(lock.topHosts[1].seatHours, 14.0 / 60, 1e-9);
    // The process of the seat held by night-01, first for the same half hour.
    EXPECT_EQ(lock.topProcesses[0].name, "backup");
}

TEST(UsageReportDetailTest, SeriesKeepsEachBucketsPeakAndRefusals)
{
    UsageHistoryFixture history;
    const UsageSummary summary =
        server::usage::usageReport(history.history(), {at(10h), at(11h), 1, std::chrono::minutes(5), {}});
    ASSERT_EQ(summary.locks.size(), 1u);
    const auto& series = summary.locks.front().series;
    // An hour in buckets of five minutes: 60 / 5 = 12, those without samples included.
    ASSERT_EQ(series.size(), 12u);
    EXPECT_EQ(series[0].at, at(10h));
    EXPECT_EQ(series[0].peak, 2);
    // The refusals at 10:02 and 10:03; the third, at 10:11, falls in the bucket that starts at
    // 10:10.
    EXPECT_EQ(series[0].refusals, 2);
    // The bucket from 10:05 holds just the one sample with a single seat in use.
    EXPECT_EQ(series[1].peak, 1);
    EXPECT_EQ(series[2].peak, 2);
    EXPECT_EQ(series[2].refusals, 1);
    // Nothing was sampled from 10:15 on: the bucket is kept and shows zero.
    EXPECT_EQ(series[3].peak, 0);
}

// The history's writer begins each minute at its next commit, up to a second late. A seat taken in
// that time is counted in the minute its own times are in: a seat taken two minutes from now, with
// the writer still in this one, shows how. (The writer's interval is long, so it never commits
// before the history closes.)
TEST(UsageHistoryMinutes, ASeatTakenBeforeTheWriterBeganItsMinuteIsCountedInIt)
{
    TempStore temp;
    const std::filesystem::path file = temp.folder() / "usage.db";
    const Time thisMinute = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
    const Time taken = thisMinute + 2min + 100ms;
    {
        server::usage::UsageHistory history({.path = file, .interval = 1h});
        history.granted(taken, {1, "read", 7, "192.0.2.7", "ws-anna", "console"});
        history.seatsInUse(taken, 1, 1, 1);
        history.ended(taken + 10s, 1, 7, server::SeatEnd::Bye);
        history.seatsInUse(taken + 10s, 1, 0, 1);
    }
    HistoryDatabase db(file, HistoryDatabase::Mode::Write);
    const UsageSummary summary = server::usage::usageReport(db, {taken - 1h, taken + 1h, 1, {}, {}});
    ASSERT_EQ(summary.locks.size(), 1u);
    const auto& lock = summary.locks.front();
    EXPECT_EQ(lock.fullMinutes, 1);
    ASSERT_EQ(lock.fullPeriods.size(), 1u);
    EXPECT_EQ(lock.fullPeriods[0].start, thisMinute + 2min);
    EXPECT_EQ(lock.fullPeriods[0].hosts, (std::vector<std::string>{"ws-anna"}));
}

struct SinceCase
{
    const char* name;
    const char* text;
    std::optional<Time> expected; // none: refused
};

class ParseSinceTest : public testing::TestWithParam<SinceCase>
{
};

TEST_P(ParseSinceTest, ReadsHoursDaysAndDates)
{
    const SinceCase& c = GetParam();
    // A fixed noon instead of the clock makes the relative forms exact. "7d" keeps the time of day
    // and gives 2026-11-24 12:00, while a date means its midnight in UTC.
    const Time now = at(12h);
    if (c.expected)
        EXPECT_EQ(server::usage::parseSince(c.text, now), *c.expected);
    else
        EXPECT_THROW(server::usage::parseSince(c.text, now), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(UsageReport, ParseSinceTest,
                         testing::Values(SinceCase{"Hours", "24h", at(12h) - 24h},
                                         SinceCase{"Days", "7d", at(12h) - std::chrono::days(7)},
                                         SinceCase{"Date", "2026-11-30", day - 24h},
                                         SinceCase{"LeapDay", "2028-02-29", std::chrono::sys_days(std::chrono::year(2028) / 2 / 29)},
                                         SinceCase{"NoSuchDate", "2026-02-30", std::nullopt},
                                         SinceCase{"ZeroHours", "0h", std::nullopt},
                                         SinceCase{"Minutes", "30m", std::nullopt},
                                         SinceCase{"NoNumber", "d", std::nullopt},
                                         SinceCase{"Empty", "", std::nullopt},
                                         SinceCase{"Words", "yesterday", std::nullopt},
                                         SinceCase{"Negative", "-7d", std::nullopt}),
                         [](const testing::TestParamInfo<SinceCase>& info) { return std::string(info.param.name); });

struct CsvCase
{
    const char* name;
    const char* host;     // as a client named itself
    const char* expected; // its cell
};

class UsageCsvTest : public testing::TestWithParam<CsvCase>
{
};

// A host name is a client's choice: in a spreadsheet it stays one cell of text, never a formula.
TEST_P(UsageCsvTest, HostCellIsOneCellOfText)
{
    // Built by hand without a database, as only the way from the summary through encodeUsage to
    // usageCsv matters here. The lock's other figures stay at zero and give the six zeros after
    // its number.
    UsageSummary summary{day, day + 24h, {}};
    UsageSummary::Lock lock;
    lock.slot = 1;
    lock.topHosts = {{GetParam().host, 1.0}};
    summary.locks.push_back(lock);
    const std::string csv = server::usageCsv(server::encodeUsage(summary));
    // Skips the header row with its CRLF, so the rest must be exactly one data row.
    const std::string row = csv.substr(csv.find("\r\n") + 2);
    EXPECT_EQ(row, std::string("1,0,0,0,0,0,0,") + GetParam().expected +
                       ",,2026-12-01T00:00:00Z,2026-12-02T00:00:00Z\r\n");
}

// Two steps show in the expected cells. A name starting with =, +, - or @ gets an apostrophe in
// front, so a spreadsheet takes it as text. A cell holding a comma or a quote is then wrapped in
// quotes with its inner quotes doubled. Formula needs both, Plus only the first, Comma only the
// second.
INSTANTIATE_TEST_SUITE_P(UsageReport, UsageCsvTest,
                         testing::Values(CsvCase{"Plain", "desk-7", "desk-7 1.00 h"},
                                         CsvCase{"Formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\") 1.00 h\""},
                                         CsvCase{"Plus", "+1", "'+1 1.00 h"},
                                         CsvCase{"Minus", "-2+3", "'-2+3 1.00 h"},
                                         CsvCase{"At", "@SUM(A1)", "'@SUM(A1) 1.00 h"},
                                         CsvCase{"Comma", "a,b", "\"a,b 1.00 h\""},
                                         CsvCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\" 1.00 h\""}),
                         [](const testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace yelk::test
