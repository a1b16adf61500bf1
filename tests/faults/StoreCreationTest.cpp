#include "FaultRounds.h"
#include "StorePrograms.h"

#include "store/LockStore.h"

#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>

// A store's creation cut short (a killed `init`, a killed first component) leaves a file without
// tables; `init` then says what it finds and what it does, and the store opens with its locks.
namespace yelk::test {
namespace {

using yelk::test::PrintTo;

namespace fs = std::filesystem;
using store::LockStore;

constexpr std::string_view created = "Created the lock store ";
constexpr std::string_view completed = " was there without its tables, as a creation cut short leaves it; "
                                       "completed it with ";
constexpr std::string_view existing = " already exists; nothing was changed.";

// The tables of the database at path, or -1 when there is no file. A creation killed mid-transaction
// leaves its uncommitted log, which SQLite ignores.
int tablesIn(const fs::path& path)
{
    if (!fs::exists(path))
        return -1;
    sqlite3* db = nullptr;
    int tables = -2;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT count(*) FROM sqlite_master",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::stoi(values[0]);
                return 0;
            },
            &tables, nullptr);
    }
    sqlite3_close(db);
    return tables;
}

// A store with the default locks, opened by their default keys.
void expectDefaultLocks(const fs::path& path, const std::string& context)
{
    const LockStore store(path, LockStore::Open::MustExist);
    EXPECT_EQ(store.locks().size(), 5u) << context;
    constexpr locks::KeyRole roles[] = {locks::KeyRole::Read, locks::KeyRole::ReadWrite};
    EXPECT_EQ(store.matchKey(1, store::defaults::classicReadWriteKey, roles), locks::KeyRole::ReadWrite)
        << context;
}

struct CreationCase
{
    std::string name;
    std::function<void(const fs::path& store)> leave; // what an earlier run left at the store's path
    std::vector<std::string> arguments;
    std::string said;
    std::size_t locks;
};

class StoreCreation : public testing::TestWithParam<CreationCase>
{
protected:
    TempStore m_temp;
};

TEST_P(StoreCreation, InitSaysWhatItFoundAndDid)
{
    const CreationCase& c = GetParam();
    if (c.leave)
        c.leave(m_temp.path());
    const ProgramRun run = runAdmin(c.arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_EQ(LockStore(m_temp.path(), LockStore::Open::MustExist).locks().size(), c.locks);
}

// What the creation leaves once the new file is linked into place: an empty database already in
// write-ahead-log mode, tables not made yet.
void emptyDatabaseInLogMode(const fs::path& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_GT(fs::file_size(path), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, StoreCreation,
    testing::Values(CreationCase{"NothingThere", nullptr, {"init"}, std::string(created), 5},
                    CreationCase{"EmptyFile",
                                 [](const fs::path& path) { std::ofstream{path}; },
                                 {"init"},
                                 std::string(completed) + "5 default locks.",
                                 5},
                    CreationCase{"DatabaseWithoutTables",
                                 emptyDatabaseInLogMode,
                                 {"init"},
                                 std::string(completed) + "5 default locks.",
                                 5},
                    CreationCase{"DatabaseWithoutTablesForTheNetwork",
                                 emptyDatabaseInLogMode,
                                 {"init", "--empty"},
                                 std::string(completed) + "no lock.",
                                 0},
                    CreationCase{"WholeStore",
                                 [](const fs::path& path) {
                                     LockStore store(path);
                                     store.removeLock(5);
                                 },
                                 {"init"},
                                 std::string(existing),
                                 4}),
    [](const auto& info) { return info.param.name; });

TEST(StoreCreationKilled, InitAfterAKillAtARandomMomentSaysTheTruthAndTheStoreOpens)
{
    const unsigned seed = faultSeed();
    std::mt19937 random(seed);
    // How long a whole creation takes here, so that the kills land across it.
    std::chrono::microseconds whole{};
    {
        TempStore temp;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(runAdmin({"init"}).status, 0);
        whole =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }
    int cutShort = 0;
    for (int round = 0; round < faultRounds(20); ++round) {
        TempStore temp;
        {
            ChildProcess init({YELK_LOCKADMIN_PATH, "init"}, ChildProcess::Capture::Output);
            std::this_thread::sleep_for(
                std::uniform_int_distribution<std::int64_t>(0, whole.count())(random) *
                std::chrono::microseconds(1));
            init.signalAndWait(SIGKILL);
        }
        const int tables = tablesIn(temp.path());
        const std::string context = "round " + std::to_string(round) + ", " + std::to_string(tables) +
                                    " tables (seed " + std::to_string(seed) + ")";
        cutShort += tables == 0;
        const ProgramRun again = runAdmin({"init"});
        ASSERT_EQ(again.status, 0) << again.output << context;
        const std::string_view expected = tables < 0 ? created : tables == 0 ? completed : existing;
        EXPECT_NE(again.output.find(expected), std::string::npos) << again.output << context;
        expectDefaultLocks(temp.path(), context);
    }
    RecordProperty("cutShort", cutShort);
}

} // namespace
} // namespace yelk::test
