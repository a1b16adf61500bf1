/*
 * Sends twenty cell writes at once through one GroupCommit, from coroutines that share a single
 * io_context, then checks both the answers and what a freshly opened store holds. The coroutines
 * fill two vectors by session number, and the assertions run after the io_context has finished and
 * the GroupCommit is gone.
 */
#include "server/service/GroupCommit.h"

#include "TempStore.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace yelk::server {
namespace {

using Outcome = store::WriteResult::Outcome;

constexpr std::int64_t standardSlot = 1;
constexpr std::int64_t firstHidSlot = 2;
constexpr int sessions = 20;
constexpr int refusedSession = 7; // asks for more network seats than the lock has

// Session i writes its number into the timer of slot 1 (even) or slot 2 (odd), all at once.
store::CellWrite writeOf(int session)
{
    if (session == refusedSession)
        return {standardSlot, locks::Cell::NtUser, 11};
    return {session % 2 ? firstHidSlot : standardSlot, locks::Cell::Timer, session};
}

TEST(GroupCommitTest, AnswersEveryWriteOnceDurableInTheOrderTheyCame)
{
    test::TempStore temp;
    store::LockStore{temp.path()}; // the default locks
    asio::io_context io;
    std::vector<store::WriteResult> results(sessions);
    std::vector<bool> answered(sessions, false);
    {
        GroupCommit commit(temp.path(), io.get_executor());
        for (int session = 0; session < sessions; ++session) {
            // The session number is copied because the coroutines run inside io.run, after this
            // loop has ended.
            asio::co_spawn(
                io,
                [&, session]() -> asio::awaitable<void> {
                    results[session] = co_await commit.write(writeOf(session));
                    answered[session] = true;
                },
                asio::detached);
        }
        io.run(); // returns once every write has been answered
    }

    for (int session = 0; session < sessions; ++session) {
        ASSERT_TRUE(answered[session]) << session;
        EXPECT_EQ(results[session].outcome, session == refusedSession ? Outcome::Refused : Outcome::Written)
            << session << ": " << results[session].message;
    }
    EXPECT_EQ(results[refusedSession].message,
              "The number of network users must be between 0 and the lock's maximum, 10; it was 11");
    const store::LockStore reopened(temp.path(), store::LockStore::Open::MustExist);
    // Sessions 18 and 19 are the last to write to their slots, so the timers must end at 18 and
    // 19; a smaller number would mean the writes were applied out of order.
    EXPECT_EQ(reopened.lock(standardSlot)->timer, sessions - 2);
    EXPECT_EQ(reopened.lock(firstHidSlot)->timer, sessions - 1);
    // The refused 11 leaves the number of network users as it was.
    EXPECT_EQ(reopened.lock(standardSlot)->ntUser, 5);
}

} // namespace
} // namespace yelk::server
