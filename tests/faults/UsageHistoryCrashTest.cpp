// The usage history when the lock server is killed with SIGKILL while sessions come and go: the
// history file passes SQLite's integrity check and holds every seat granted, ended and refused more
// than a second before the kill; restarted, the server ends the seats the dead one left open.
#include "FaultRounds.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

constexpr std::int32_t seats = 3;
constexpr int clients = 5;
// The history promises at most the last second lost; the commit itself and the writer thread's
// turn on a loaded machine (sanitizers, tests in parallel) get half a second more.
constexpr auto promise = 1s;
constexpr auto commitMargin = 500ms;

std::int64_t ms(WallClock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// What the test's own clients saw, each time taken after the server had answered, so the server's
// event came before it.
struct Seen
{
    std::mutex mutex;
    std::vector<WallClock::time_point> granted;
    std::vector<WallClock::time_point> ended;
    std::vector<WallClock::time_point> refused;

    void add(std::vector<WallClock::time_point>& list)
    {
        const auto now = WallClock::now();
        const std::lock_guard lock(mutex);
        list.push_back(now);
    }
    bool anyGranted()
    {
        const std::lock_guard lock(mutex);
        return !granted.empty();
    }
    static std::int64_t before(const std::vector<WallClock::time_point>& list, WallClock::time_point cutoff)
    {
        return std::ranges::count_if(list, [cutoff](WallClock::time_point time) { return time <= cutoff; });
    }
};

// The history file opened as another program would, after the crash.
class HistoryFile
{
public:
    explicit HistoryFile(const std::filesystem::path& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(m_db);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~HistoryFile() { sqlite3_close(m_db); }
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    std::string text(const std::string& sql) const
    {
        sqlite3_stmt* statement = nullptr;
        std::string result = "(failed: ";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else
            result += std::string(sqlite3_errmsg(m_db)) + ")";
        sqlite3_finalize(statement);
        return result;
    }
    std::int64_t count(const std::string& sql) const { return std::stoll(text(sql)); }

private:
    sqlite3* m_db = nullptr;
};

// A console that takes a seat, holds it a moment and gives it back, again and again, until the
// server is gone. It gives the seat back by opening the lock again, which the server answers once
// the seat is free: a goodbye is not answered, so its time would say nothing.
void comeAndGo(const netclient::ServerAddress& server, std::atomic<bool>& stop, Seen& seen, unsigned seed)
{
    std::mt19937 random(seed);
    try {
        netclient::LockClient client;
        client.connect(server);
        while (!stop) {
            client.open(locks::Model::Classic);
            try {
                client.login(std::string(store::defaults::classicReadKey));
            } catch (const netclient::NetError& error) {
                if (error.failure() != netclient::Failure::NoSeat)
                    throw;
                seen.add(seen.refused);
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
                continue;
            }
            seen.add(seen.granted);
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 150));
            client.open(locks::Model::Classic);
            seen.add(seen.ended);
        }
    } catch (const netclient::NetError&) {
        // the server is gone
    }
}

TEST(UsageHistoryCrashTest, ServerKilledWhileSessionsComeAndGoLosesAtMostTheLastSecond)
{
    TempStore temp;
    {
        store::LockUpdate update;
        update.ntUser = seats;
        store::LockStore(temp.path()).updateLock(1, update);
    }
    const auto history = temp.folder() / "usage.db";
    const unsigned seed = faultSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < faultRounds(3); ++round) {
        Seen seen;
        // Earlier rounds' rows are left out of the counts.
        const std::string from = std::to_string(ms(WallClock::now()));
        WallClock::time_point killedAt;
        {
            ServerProcess server(temp.path());
            std::atomic<bool> stop = false;
            std::vector<std::jthread> consoles;
            for (int i = 0; i < clients; ++i)
                consoles.emplace_back([&, i] { comeAndGo(server.address(), stop, seen, seed + static_cast<unsigned>(i)); });
            // Logins stretch the key: on a loaded machine the first seat can take a while, and the
            // kill must come well after it for the round to prove anything.
            const auto firstSeatBound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!seen.anyGranted() && std::chrono::steady_clock::now() < firstSeatBound)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500 + random() % 1500));
            killedAt = WallClock::now();
            server.kill();
            stop = true;
        }
        const auto cutoff = killedAt - promise - commitMargin;
        const std::string at = std::to_string(ms(cutoff));
        {
            HistoryFile file(history);
            ASSERT_EQ(file.text("PRAGMA integrity_check"), "ok") << "round " << round << ", seed " << seed;
            const auto before = [&](const std::vector<WallClock::time_point>& list) { return Seen::before(list, cutoff); };
            ASSERT_GT(before(seen.granted), 0) << "no seat was granted in time: the test proves nothing";
            EXPECT_GE(file.count("SELECT count(*) FROM seats WHERE granted_at >= " + from + " AND granted_at <= " + at), before(seen.granted))
                << "round " << round << ", seed " << seed;
            EXPECT_GE(file.count("SELECT count(*) FROM seats WHERE granted_at >= " + from + " AND ended_at <= " + at), before(seen.ended))
                << "round " << round << ", seed " << seed;
            EXPECT_GE(file.count("SELECT count(*) FROM events WHERE kind = 'refused' AND at >= " + from + " AND at <= " + at),
                      before(seen.refused))
                << "round " << round << ", seed " << seed;
        }
        {
            // Restarted, the server ends the seats the killed one never ended.
            ServerProcess restarted(temp.path());
            HistoryFile file(history);
            EXPECT_EQ(file.count("SELECT count(*) FROM seats WHERE ended_at IS NULL"), 0);
            restarted.stop();
        }
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace yelk::test
