// The usage history of a running yelk-lockserver: seats reach its file within a second, a broken
// history file leaves the server serving, and the usage command through the real admin socket.
#include "NamedCase.h"
#include "ServedLockTest.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using netclient::Failure;
using netclient::LockClient;
using netclient::NetError;

// One number from the history file, read as another program would: none when the file cannot be
// read (yet).
std::optional<std::int64_t> historyCount(const std::filesystem::path& path, const std::string& sql)
{
    // SQLite may hand out a connection even when opening fails, so the close below stands outside
    // the success branch; closing a null pointer does nothing.
    sqlite3* db = nullptr;
    std::optional<std::int64_t> count;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The server may be writing at this moment: wait up to two seconds for its lock instead of
        // failing at once as busy.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        // Must come before the close, which SQLite refuses while a statement is still open. After
        // a failed prepare the pointer is null and this does nothing.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// How long until the history holds a row sql counts; none when it has not within bound.
std::optional<std::chrono::steady_clock::duration> timeUntilRecorded(const std::filesystem::path& path,
                                                                    const std::string& sql,
                                                                    std::chrono::seconds bound)
{
    // The steady clock, so that a change of the system time neither cuts the wait short nor
    // stretches it.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < bound) {
        // A file or table that does not exist yet counts as no row, so polling can begin before
        // the server has written anything. The bound is checked between polls only, so the last
        // query may run past it.
        if (historyCount(path, sql).value_or(0) > 0)
            return std::chrono::steady_clock::now() - start;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

class UsageHistoryTest : public ServedLockTest
{
protected:
    // The name the server uses in the store's folder when no --history option is given.
    std::filesystem::path historyFile() const { return m_temp.folder() / "usage.db"; }
};

TEST_F(UsageHistoryTest, SeatsReachTheFileBesideTheStoreWithinASecond)
{
    EXPECT_TRUE(server().waitForLog(std::regex("usage history in .*usage\\.db, kept 400 days"))) << server().log();
    auto console = seated();
    // Written once a second: the bound leaves a loaded machine its margin.
    const auto granted = timeUntilRecorded(historyFile(), "SELECT count(*) FROM seats WHERE lock = 1", 5s);
    // Waiting here, before the close, shows that the row is written while the seat is still held
    // and not only when it ends. Without a row the second wait would mean nothing, hence the
    // assertion.
    ASSERT_TRUE(granted) << server().log();
    console->close();
    const auto ended = timeUntilRecorded(
        historyFile(), "SELECT count(*) FROM seats WHERE lock = 1 AND reason = 'bye' AND ended_at IS NOT NULL", 5s);
    EXPECT_TRUE(ended) << server().log();
}

// A way to break the history. The preparation is a function because the folder is known only once
// the test runs; it makes the fault there and returns the server's extra arguments, none when the
// default path is the broken one.
struct BrokenCase
{
    const char* name;
    // Makes the broken history in folder; the option naming it, if not the default.
    std::vector<std::string> (*prepare)(const std::filesystem::path& folder);
};

// One constant for both writing the broken file and comparing it afterwards. It lacks the header
// every SQLite database starts with.
const std::string garbage(4096, 'x');

// ServedLockTest is a GoogleTest fixture already, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class BrokenHistoryTest : public ServedLockTest, public testing::WithParamInterface<BrokenCase>
{
};

TEST_P(BrokenHistoryTest, ServerServesWithoutHistoryAndSaysWhy)
{
    // The preparation runs as the argument is evaluated, so the fault is in place before the
    // server starts.
    startServer(GetParam().prepare(m_temp.folder()));
    EXPECT_TRUE(server().waitForLog(std::regex("serving without a usage history: "))) << server().log();
    // The point of the test: a seat is granted and the lock can be read although nothing records
    // it. Only the usage command fails, and it says why.
    auto console = seated();
    EXPECT_NO_THROW(console->read());
    const CommandResult usage = command({"usage"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("keeps no usage history"), std::string::npos) << usage.err;
    // A damaged file is left as it was, for the operator to look at.
    if (std::filesystem::is_regular_file(m_temp.folder() / "usage.db")) {
        // NotADatabase alone writes a file at this path; the other two cases point the server
        // elsewhere. The whole content is compared, so a server that repaired, replaced or
        // appended to the file would fail here.
        std::ifstream file(m_temp.folder() / "usage.db");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), garbage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    UsageHistory, BrokenHistoryTest,
    testing::Values(BrokenCase{"NotADatabase",
                               [](const std::filesystem::path& folder) {
                                   // The temporary stream is destroyed at the end of this
                                   // statement, so the content is flushed and the file closed
                                   // before the server opens it.
                                   std::ofstream(folder / "usage.db") << garbage;
                                   return std::vector<std::string>{};
                               }},
                    BrokenCase{"PathIsAFolder",
                               [](const std::filesystem::path& folder) {
                                   // A folder stands where the file should be.
                                   std::filesystem::create_directory(folder / "history");
                                   return std::vector<std::string>{"--history", (folder / "history").string()};
                               }},
                    BrokenCase{"FolderMissing",
                               [](const std::filesystem::path& folder) {
                                   // The parent folder is absent: the server is expected to go on
                                   // without a history rather than create it.
                                   return std::vector<std::string>{"--history",
                                                                   (folder / "missing" / "usage.db").string()};
                               }}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(UsageHistoryTest, NoHistoryMakesNoFile)
{
    startServer({"--no-history"});
    auto console = seated();
    console->close();
    // Stopping the server first gives it every chance to write, on the seat's end or on its own;
    // only then does a missing file mean that none is made.
    server().stop();
    EXPECT_FALSE(std::filesystem::exists(historyFile()));
}

// The commands below all report on the same small story, so each expected figure follows from it:
// one session, one host, one refusal, a peak of one seat.
class UsageCommandTest : public UsageHistoryTest
{
protected:
    // One seat, taken by one console, a second console refused for want of it; then the first leaves.
    void SetUp() override
    {
        // The single seat has to be set before the server starts and the console takes it; with
        // more seats the second login would succeed.
        setSeats(1);
        // Port 0 lets the system choose a free one, so tests can run side by side; the metrics
        // test reads the chosen port from the log.
        startServer({"--metrics-port", "0"});
        auto console = seated();
        LockClient late;
        late.connect(server().address());
        late.open(locks::Model::Classic);
        // The login must fail for want of a seat and for no other reason. A granted seat is
        // recorded as a failure too, since no exception would then show it.
        try {
            late.login(readWriteKey);
            ADD_FAILURE() << "a second seat was granted";
        } catch (const NetError& error) {
            EXPECT_EQ(error.failure(), Failure::NoSeat) << error.what();
        }
        console->close();
        // The history is written with a delay, so the commands may ask only once the seat's end is
        // in the file. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(timeUntilRecorded(historyFile(), "SELECT count(*) FROM seats WHERE ended_at IS NOT NULL", 5s))
            << server().log();
    }
};

TEST_F(UsageCommandTest, JsonHasTheLocksFigures)
{
    const CommandResult result = command({"usage", "--json", "--since", "7d"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto report = protocol::Message::parse(result.out);
    // Every served lock is listed, the unused ones with zeros; lock 1 first.
    ASSERT_EQ(report.at("locks").size(), 5u) << result.out;
    EXPECT_EQ(report.at("locks").at(1).at("sessions"), 0);
    const auto& lock = report.at("locks").at(0);
    EXPECT_EQ(lock.at("lock"), 1);
    EXPECT_EQ(lock.at("seats"), 1);
    EXPECT_EQ(lock.at("peakInUse"), 1);
    // At least one and not exactly one: a seat held across the turn of a minute fills two.
    EXPECT_GE(lock.at("fullMinutes").get<int>(), 1);
    EXPECT_EQ(lock.at("refusals"), 1);
    // The refused console counts in the refusals only; it held no seat, so it adds neither a
    // session nor a host.
    EXPECT_EQ(lock.at("sessions"), 1);
    EXPECT_EQ(lock.at("hosts"), 1);
    // In JSON the full periods of all locks form one list beside the locks, each naming its lock,
    // where the summary keeps them inside each lock.
    ASSERT_EQ(report.at("fullPeriods").size(), 1u) << result.out;
    EXPECT_EQ(report.at("fullPeriods").at(0).at("lock"), 1);
    EXPECT_EQ(report.at("fullPeriods").at(0).at("hosts").size(), 1u);
    ASSERT_EQ(report.at("topHosts").size(), 1u) << result.out;
}

TEST_F(UsageCommandTest, TextAnswersWhenTheSeatsRanOutAndWhoHeldThem)
{
    const CommandResult result = command({"usage", "--lock", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("LOCK  SEATS  PEAK IN USE  MINUTES ALL IN USE  REFUSED (NO SEAT)  SESSIONS  HOSTS"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Lock 1:\n  every seat in use"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("top hosts by seat-hours: "), std::string::npos) << result.out;
}

TEST_F(UsageCommandTest, CsvHasOneHeaderRowAndOneRowPerLock)
{
    const CommandResult result = command({"usage", "--csv", "--lock", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    // Splits at CRLF and goes on behind it. The last line needs its CRLF as well: text left over
    // without one makes find return npos and fails the test.
    for (std::size_t start = 0; start < result.out.size();) {
        const auto end = result.out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "lines end in CRLF: " << result.out;
        lines.push_back(result.out.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_TRUE(lines[0].starts_with("lock,seats,peak_in_use,minutes_all_in_use,refused_no_seat,sessions,hosts,"))
        << lines[0];
    // Lock 1, one seat, a peak of one. The next cell, the full minutes, may be 1 or 2 and is left
    // open.
    EXPECT_TRUE(lines[1].starts_with("1,1,1,")) << lines[1];
    // Counts commas, which equals the number of cells only while no cell contains a comma itself.
    const auto columns = [](const std::string& line) { return std::ranges::count(line, ',') + 1; };
    EXPECT_EQ(columns(lines[0]), columns(lines[1])) << result.out;
}

TEST_F(UsageCommandTest, ALockNeitherInTheStoreNorInTheHistoryIsNamedAsMissing)
{
    // The store has five locks. usageReport would list an unknown number with zeros, so the
    // command has to tell this case apart and refuse it.
    const CommandResult result = command({"usage", "--lock", "9"});
    EXPECT_NE(result.status, 0) << result.out;
    EXPECT_NE(result.err.find("There is no lock 9 in the lock store"), std::string::npos) << result.err;
}

TEST_F(UsageCommandTest, MetricsCountRefusalsForWantOfASeat)
{
    const auto port = server().waitForLog(std::regex("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    ASSERT_TRUE(port) << server().log();
    const std::string metrics = httpGet(static_cast<std::uint16_t>(std::stoi(*port)), "/metrics");
    // The line breaks around the sample anchor it: the first keeps the name from matching inside a
    // longer line, the last keeps the value 1 from matching 10 or 1.5.
    EXPECT_NE(metrics.find("\nyelk_lockserver_seat_refusals_total{lock=\"1\"} 1\n"), std::string::npos) << metrics;
}

TEST_F(UsageHistoryTest, BadSinceIsRefusedBeforeAskingTheServer)
{
    // A word, a month that does not exist and a span of zero: all three must fail with the message
    // about the time itself.
    for (const char* since : {"yesterday", "2026-13-01", "0d"}) {
        const CommandResult result = command({"usage", "--since", since});
        EXPECT_NE(result.status, 0) << since;
        EXPECT_NE(result.err.find("is not a time to report from"), std::string::npos) << result.err;
    }
    // The two output formats exclude each other.
    EXPECT_NE(command({"usage", "--json", "--csv"}).status, 0);
}

} // namespace
} // namespace yelk::test
