#include "server/service/GroupCommit.h"

#include "StderrCapture.h"
#include "TempStore.h"
#include "server/service/LogLines.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <spdlog/spdlog.h>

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
