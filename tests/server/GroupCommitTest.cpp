#include "server/service/GroupCommit.h"

#include "StderrCapture.h"
#include "TempStore.h"
#include "server/service/LogLines.h"
#include "store/Database.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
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

// The log line of session's write that landed.
std::string landedLine(int session)
{
    const store::CellWrite write = writeOf(session);
    return " info session " + std::to_string(session) + ": timer of lock " + std::to_string(write.slot) +
           " written\n";
}

TEST(GroupCommitTest, AnswersEveryWriteOnceDurableInTheOrderTheyCame)
{
    test::TempStore temp;
    store::LockStore{temp.path()}; // the default locks
    asio::io_context io;
    std::vector<store::WriteResult> results(sessions);
    std::vector<bool> answered(sessions, false);
    std::vector<bool> loggedWhenAnswered(sessions, false);
    test::StderrCapture log;
    const auto previousLogger = spdlog::default_logger();
    spdlog::set_default_logger(makeServerLogger("test"));
    {
        GroupCommit commit(temp.path(), io.get_executor());
        for (int session = 0; session < sessions; ++session) {
            asio::co_spawn(
                io,
                [&, session]() -> asio::awaitable<void> {
                    results[session] =
                        co_await commit.write(writeOf(session), static_cast<std::uint64_t>(session));
                    answered[session] = true;
                    loggedWhenAnswered[session] = log.text().find(landedLine(session)) != std::string::npos;
                },
                asio::detached);
        }
        io.run(); // returns once every write has been answered
    }
    spdlog::set_default_logger(previousLogger);

    for (int session = 0; session < sessions; ++session) {
        ASSERT_TRUE(answered[session]) << session;
        EXPECT_EQ(results[session].outcome, session == refusedSession ? Outcome::Refused : Outcome::Written)
            << session << ": " << results[session].message;
        EXPECT_EQ(loggedWhenAnswered[session], session != refusedSession)
            << session << ": a write is logged before it is answered, and only once it landed";
    }
    EXPECT_EQ(results[refusedSession].message,
              "The number of network users must be between 0 and the lock's maximum, 10; it was 11");
    const store::LockStore reopened(temp.path(), store::LockStore::Open::MustExist);
    EXPECT_EQ(reopened.lock(standardSlot)->timer, sessions - 2);
    EXPECT_EQ(reopened.lock(firstHidSlot)->timer, sessions - 1);
    EXPECT_EQ(reopened.lock(standardSlot)->ntUser, 5);
}

// The next group waits for the writers just answered to come back, one commit's time at most: those
// that come back are answered though one of them never writes again.
TEST(GroupCommitTest, WritersThatComeBackAreAnsweredThoughOneStaysAway)
{
    test::TempStore temp;
    store::LockStore{temp.path()};
    asio::io_context io;
    constexpr int staysAway = 3;
    std::vector<int> landed(sessions, 0);
    {
        GroupCommit commit(temp.path(), io.get_executor());
        for (int session = 0; session < sessions; ++session) {
            if (session == refusedSession)
                continue;
            asio::co_spawn(
                io,
                [&, session]() -> asio::awaitable<void> {
                    const auto id = static_cast<std::uint64_t>(session);
                    for (int round = 0; round < (session == staysAway ? 1 : 3); ++round) {
                        const auto result = co_await commit.write(
                            {standardSlot, locks::Cell::Counter, std::int32_t{100 * round + session}}, id);
                        landed[session] += result.outcome == Outcome::Written;
                    }
                },
                asio::detached);
        }
        io.run(); // returns once every write has been answered
    }
    for (int session = 0; session < sessions; ++session) {
        if (session != refusedSession) {
            EXPECT_EQ(landed[session], session == staysAway ? 1 : 3) << session;
        }
    }
    const store::LockStore reopened(temp.path(), store::LockStore::Open::MustExist);
    EXPECT_GE(reopened.lock(standardSlot)->counter, 200);
}

// Writes of one counter whose commits another program can hold up, by holding the store: that
// stretches each commit, and so the gathering window, to a span the test can act within.
class HeldStoreTest : public testing::Test
{
protected:
    void spawnWrite(std::uint64_t session)
    {
        asio::co_spawn(
            io,
            [this, session]() -> asio::awaitable<void> {
                co_await commit.write({standardSlot, locks::Cell::Counter, std::int32_t{1}}, session);
                ++answered;
            },
            asio::detached);
    }

    void answerUpTo(int count)
    {
        io.restart();
        while (answered < count)
            io.run_one();
        io.restart();
    }

    test::TempStore temp;
    store::LockStore defaultLocks{temp.path()}; // makes the store
    store::Database otherProgram{temp.path(), false};
    asio::io_context io;
    int answered = 0;
    GroupCommit commit{temp.path(), io.get_executor()};
};

// A turn's end that finds its writes already taken (the writing thread started the group when the
// window closed) hands nothing over. Had it marked writes as handed over, the next write, of a writer
// coming back while another stays away, would wait for a wake-up that never comes.
TEST_F(HeldStoreTest, AWriteAfterATurnWhoseWritesWereTakenEarlyIsAnswered)
{
    using std::chrono::milliseconds;
    // Two writers in flight, their group's commit held up for 100 ms: the next group waits as long
    // for both to come back.
    otherProgram.execute("BEGIN IMMEDIATE");
    spawnWrite(1);
    spawnWrite(2);
    io.poll();
    std::this_thread::sleep_for(milliseconds(100));
    otherProgram.execute("COMMIT");
    answerUpTo(2);
    // Writer 1 comes back; its turn ends and the writing thread waits for the window to close.
    spawnWrite(1);
    io.poll();
    // Writer 3 queues a write, but its turn's end has yet to run when the window closes and the
    // writing thread takes both writes, whose commit is held up in turn.
    spawnWrite(3);
    io.run_one();
    otherProgram.execute("BEGIN IMMEDIATE");
    std::this_thread::sleep_for(milliseconds(200));
    io.poll(); // the late turn's end
    std::this_thread::sleep_for(milliseconds(100));
    otherProgram.execute("COMMIT");
    answerUpTo(4);
    // Writer 1 comes back once more, within the new window; writer 3 stays away.
    std::this_thread::sleep_for(milliseconds(20));
    spawnWrite(1);
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(answered, 5);
}

// A write handed over while the last group is still being answered cannot start a group then, and
// no later turn's end comes to wake the writing thread for it (writer 1 stays away): answering the
// group must.
TEST_F(HeldStoreTest, AWriteHandedOverWhileAGroupIsAnsweredIsAnswered)
{
    using std::chrono::milliseconds;
    // Writer 1's group is taken, and its commit held up.
    otherProgram.execute("BEGIN IMMEDIATE");
    spawnWrite(1);
    io.poll();
    std::this_thread::sleep_for(milliseconds(50));
    // Writer 2's write is handed over meanwhile.
    spawnWrite(2);
    io.poll();
    otherProgram.execute("COMMIT");
    std::this_thread::sleep_for(milliseconds(50)); // the group is durable, its answer waits
    answerUpTo(1);
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(answered, 2);
}

// Stopping with writes queued whose turn never ended: they are still made durable, and stopping does
// not wait for the server's thread, which no longer runs.
TEST(GroupCommitTest, StoppingFinishesQueuedWritesThoughTheServersThreadNoLongerRuns)
{
    test::TempStore temp;
    store::LockStore{temp.path()};
    asio::io_context io;
    int started = 0;
    {
        GroupCommit commit(temp.path(), io.get_executor());
        for (int session = 0; session < sessions; ++session) {
            asio::co_spawn(
                io,
                [&, session]() -> asio::awaitable<void> {
                    ++started;
                    co_await commit.write(writeOf(session), static_cast<std::uint64_t>(session));
                },
                asio::detached);
        }
        // Each write queued; the turn's end, posted behind them to hand them over, never runs.
        while (started < sessions)
            io.run_one();
    }
    const store::LockStore reopened(temp.path(), store::LockStore::Open::MustExist);
    EXPECT_EQ(reopened.lock(standardSlot)->timer, sessions - 2);
    EXPECT_EQ(reopened.lock(firstHidSlot)->timer, sessions - 1);
}

} // namespace
} // namespace yelk::server
