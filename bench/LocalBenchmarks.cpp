// A lock attached to this computer: the Counter cell read and written through the classic component,
// against the least SQLite can do for the same value on the same store in the same process.

#include "BenchServers.h"
#include "Benchmarks.h"
#include "TempStore.h"
#include "YelkInstance.h"

#include "com/DispatchCall.h"
#include "lockcomp/YelkInterface.h"
#include "store/Database.h"
#include "store/LockStore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace yelk::bench {

namespace {

// A bare SQLite connection with the lock store's journal settings (WAL, full sync, the store's
// checkpoint interval) and the statements prepared once.
class SqliteConnection
{
public:
    explicit SqliteConnection(const std::filesystem::path& path)
    {
        check(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
        const std::string settings =
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=" +
            std::to_string(store::Database::walCheckpointPages);
        check(sqlite3_exec(m_db, settings.c_str(), nullptr, nullptr, nullptr));
    }
    ~SqliteConnection()
    {
        for (sqlite3_stmt* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
        m_statements.push_back(statement);
        return statement;
    }

    // Steps a statement to its end and resets it; its one integer column, when it has a row.
    std::int64_t run(sqlite3_stmt* statement)
    {
        std::int64_t value = 0;
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
            rc = sqlite3_step(statement);
        }
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return value;
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw std::runtime_error(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    }

    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// Runs body on a fresh default store (made before the clock starts); failures skip the benchmark.
template <class Body> void onFreshStore(benchmark::State& state, Body&& body)
{
    test::TempStore temp;
    skipOnFailure(state, [&] {
        store::LockStore{temp.path()}; // the default locks
        body(temp.path());
    });
}

void localComponentRead(benchmark::State& state)
{
    onFreshStore(state, [&](const std::filesystem::path&) {
        YelkInstance yelk;
        yelk.openAttached();
        for (auto _ : state)
            benchmark::DoNotOptimize(com::getProperty(*yelk, lockcomp::yelkDispatch::Counter).toInteger());
    });
}

void sqliteSelect(benchmark::State& state)
{
    onFreshStore(state, [&](const std::filesystem::path& path) {
        SqliteConnection db(path);
        sqlite3_stmt* select = db.prepare("SELECT counter FROM locks WHERE slot = ?1");
        sqlite3_bind_int64(select, 1, benchSlot);
        for (auto _ : state)
            benchmark::DoNotOptimize(db.run(select));
    });
}

void componentWrite(benchmark::State& state)
{
    onFreshStore(state, [&](const std::filesystem::path&) {
        YelkInstance yelk;
        yelk.openAttached();
        std::int32_t value = 0;
        while (value < logSettlingWrites)
            com::putProperty(*yelk, lockcomp::yelkDispatch::Counter, ++value);
        for (auto _ : state)
            com::putProperty(*yelk, lockcomp::yelkDispatch::Counter, ++value);
    });
}

void sqliteUpdate(benchmark::State& state)
{
    onFreshStore(state, [&](const std::filesystem::path& path) {
        SqliteConnection db(path);
        sqlite3_stmt* begin = db.prepare("BEGIN IMMEDIATE");
        sqlite3_stmt* update = db.prepare("UPDATE locks SET counter = ?1 WHERE slot = ?2");
        sqlite3_stmt* commit = db.prepare("COMMIT");
        sqlite3_bind_int64(update, 2, benchSlot);
        std::int64_t value = 0;
        const auto write = [&] {
            db.run(begin);
            sqlite3_bind_int64(update, 1, ++value);
            db.run(update);
            db.run(commit);
        };
        while (value < logSettlingWrites)
            write();
        for (auto _ : state)
            write();
    });
}

} // namespace

void registerLocalBenchmarks(const BenchScale& scale)
{
    for (const auto& [benchName, body, iterations] :
         {std::tuple{name::componentRead, &localComponentRead, scale.localReads},
          {name::sqliteSelect, sqliteSelect, scale.localReads},
          {name::componentWrite, componentWrite, scale.localWrites},
          {name::sqliteUpdate, sqliteUpdate, scale.localWrites}})
        benchmark::RegisterBenchmark(benchName, body)
            ->Iterations(iterations)
            ->Repetitions(scale.repetitions)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
}

} // namespace yelk::bench
