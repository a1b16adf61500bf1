#include "store/LockStore.h"

#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace yelk::store {
namespace {

using yelk::test::PrintTo;

using Outcome = WriteResult::Outcome;

// The cases lean on how a new store fills these slots: slot 1 allows at most 10 network users and
// starts with 5, and the counters and timers checked here start at 0.
constexpr std::int64_t standardSlot = 1;
constexpr std::int64_t firstHidSlot = 2;
constexpr std::int64_t detachedSlot = 3;

// Writes made together: each one's outcome, and the cells each lock holds afterwards.
struct BatchCase
{
    std::string name;
    std::vector<CellWrite> writes;
    // One per write, at the same index.
    std::vector<Outcome> outcomes;
    std::int32_t standardCounter; // slot 1 afterwards
    std::int32_t hidTimer;        // slot 2 afterwards
};

class WriteAllTest : public testing::TestWithParam<BatchCase>
{
protected:
    // GoogleTest builds a new fixture for each case, so no batch shares this object with another.
    test::TempStore temp;
};

TEST_P(WriteAllTest, EachWriteLandsWholeOrNotAtAllAndARefusalLeavesTheOthers)
{
    const BatchCase& c = GetParam();
    LockStore store(temp.path());
    // Done for every batch, though only DetachedAndUnknownLocks writes to this slot.
    store.setAttached(detachedSlot, false);

    const std::vector<WriteResult> results = store.writeAll(c.writes);

    // Fatal on purpose: the loop below indexes both vectors by the same i and would run past the
    // shorter one.
    ASSERT_EQ(results.size(), c.outcomes.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, c.outcomes[i]) << "write " << i << ": " << results[i].message;
        // A message must be there exactly when the write did not land.
        EXPECT_EQ(results[i].message.empty(), c.outcomes[i] == Outcome::Written) << "write " << i;
    }
    // A second store on the same path shows what was stored, not what the first object may
    // remember.
    const LockStore reopened(temp.path(), LockStore::Open::MustExist);
    EXPECT_EQ(reopened.lock(standardSlot)->counter, c.standardCounter);
    EXPECT_EQ(reopened.lock(firstHidSlot)->timer, c.hidTimer);
    // No batch has an acceptable write to these two cells, so they must keep their starting
    // values; a refused text or user count that slipped through would show here.
    EXPECT_EQ(reopened.lock(standardSlot)->dataPartition, "Hello from Yelk");
    EXPECT_EQ(reopened.lock(standardSlot)->ntUser, 5);
}

// In SeveralLocksInOrder the counter is written 1 and then 2 and must end at 2, which shows that
// writes apply in the order given. In WrongKindOfValue the text "5" for a number and the number 5
// for a text are both refused, not converted.
INSTANTIATE_TEST_SUITE_P(
    Batches, WriteAllTest,
    testing::Values(
        BatchCase{"Nothing", {}, {}, 0, 0},
        BatchCase{"SeveralLocksInOrder",
                  {{standardSlot, Cell::Counter, 1},
                   {firstHidSlot, Cell::Timer, -4},
                   {standardSlot, Cell::Counter, 2}},
                  {Outcome::Written, Outcome::Written, Outcome::Written},
                  2,
                  -4},
        BatchCase{"RefusedValuesAmongGoodOnes",
                  {{standardSlot, Cell::Counter, 7},
                   {standardSlot, Cell::DataPartition, std::string(257, 'x')},
                   {standardSlot, Cell::NtUser, 11},
                   {firstHidSlot, Cell::Timer, 9}},
                  {Outcome::Written, Outcome::Refused, Outcome::Refused, Outcome::Written},
                  7,
                  9},
        BatchCase{"WrongKindOfValue",
                  {{standardSlot, Cell::Counter, std::string("5")}, {standardSlot, Cell::DataPartition, 5}},
                  {Outcome::Refused, Outcome::Refused},
                  0,
                  0},
        BatchCase{"DetachedAndUnknownLocks",
                  {{detachedSlot, Cell::Counter, 1}, {99, Cell::Counter, 1}, {firstHidSlot, Cell::Timer, 3}},
                  {Outcome::Refused, Outcome::Refused, Outcome::Written},
                  0,
                  3}),
    [](const auto& info) { return info.param.name; });

// The texts are compared whole, so rewording a refusal in the store means changing it here too.
TEST(WriteAllMessages, RefusalsSayWhatTheLockCannotHold)
{
    test::TempStore temp;
    LockStore store(temp.path());
    store.setAttached(detachedSlot, false);
    const std::vector<CellWrite> writes{{standardSlot, Cell::NtUser, 11}, {detachedSlot, Cell::Timer, 1}};
    const std::vector<WriteResult> results = store.writeAll(writes);
    EXPECT_EQ(results[0].message,
              "The number of network users must be between 0 and the lock's maximum, 10; it was 11");
    EXPECT_EQ(results[1].message, "The lock in slot 3 is not attached");
}

TEST(WriteAllMessages, AWriteThatFailsAfterChangingItsLockLeavesNoTraceAndTheOthersLand)
{
    test::TempStore temp;
    LockStore store(temp.path());
    // A failure after the row has changed, as a full disk can cause half-way through a statement.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(temp.path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER fail_13 AFTER UPDATE OF counter ON locks WHEN NEW.counter = 13 "
                           "BEGIN SELECT RAISE(ABORT, 'thirteen'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);

    const std::vector<CellWrite> writes{
        {standardSlot, Cell::Counter, 12}, {standardSlot, Cell::Counter, 13}, {firstHidSlot, Cell::Timer, 9}};
    const std::vector<WriteResult> results = store.writeAll(writes);

    EXPECT_EQ(results[0].outcome, Outcome::Written);
    EXPECT_EQ(results[1].outcome, Outcome::Failed);
    EXPECT_NE(results[1].message.find("thirteen"), std::string::npos) << results[1].message;
    EXPECT_EQ(results[2].outcome, Outcome::Written);
    const LockStore reopened(temp.path(), LockStore::Open::MustExist);
    EXPECT_EQ(reopened.lock(standardSlot)->counter, 12);
    EXPECT_EQ(reopened.lock(firstHidSlot)->timer, 9);
}

// The second write, 11 users, would be Refused on its own merits; here it must be Failed like the
// first, because the whole batch could not be carried out.
TEST(WriteAllMessages, ABusyStoreFailsEveryWriteAndWritesNone)
{
    test::TempStore temp;
    LockStore store(temp.path());
    // Another program holds the store's write lock for longer than the store waits.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(temp.path().c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
    // statement needed it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::vector<CellWrite> writes{{standardSlot, Cell::Counter, 1}, {standardSlot, Cell::NtUser, 11}};
    const std::vector<WriteResult> results = store.writeAll(writes);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(results[0].outcome, Outcome::Failed);
    EXPECT_NE(results[0].message.find("is busy"), std::string::npos) << results[0].message;
    EXPECT_EQ(results[1].outcome, Outcome::Failed);
    EXPECT_EQ(store.lock(standardSlot)->counter, 0);
}

} // namespace
} // namespace yelk::store
