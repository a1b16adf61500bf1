#include "FaultRounds.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <latch>
#include <mutex>

namespace yelk::test {
namespace {

using netclient::Failure;
using netclient::LockClient;
using netclient::NetError;

constexpr std::int32_t seats = 5;

class SeatContentionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        store::LockUpdate update;
        update.ntUser = seats;
        store::LockStore(m_temp.path()).updateLock(1, update);
        // Two hundred racers from one address come near the cap of connections without a seat, and
        // a round's closed connections may still count when the next round connects: the cap has
        // its own test, this one is about seats.
        m_server = std::make_unique<ServerProcess>(m_temp.path(),
                                                   std::vector<std::string>{"--unseated-per-address", "0"});
    }
    // Seats in use as a client that has not logged in sees them.
    std::int32_t onLine()
    {
        LockClient observer;
        observer.connect(m_server->address());
        return observer.open(locks::Model::Classic).front().onLineUsers;
    }
    // How many of clients got a seat, racing from the same moment; the rest must be told NoSeat.
    std::vector<std::unique_ptr<LockClient>> race(int clients)
    {
        std::vector<std::unique_ptr<LockClient>> racers;
        // Two hundred key derivations at once take a loaded machine well past a call's usual timeout,
        // as do two hundred TLS handshakes in a row its connect timeout; the server's login deadline
        // still bounds the race.
        const netclient::ClientOptions patient{.connectTimeout = std::chrono::seconds(15),
                                               .callTimeout = std::chrono::seconds(15)};
        for (int i = 0; i < clients; ++i) {
            racers.push_back(std::make_unique<LockClient>(patient));
            racers.back()->connect(m_server->address());
            racers.back()->open(locks::Model::Classic);
        }
        std::latch start(clients);
        std::mutex mutex;
        std::vector<std::unique_ptr<LockClient>> seated;
        {
            std::vector<std::jthread> threads;
            for (auto& racer : racers) {
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    try {
                        racer->login(readKey);
                        const std::lock_guard lock(mutex);
                        seated.push_back(std::move(racer));
                    } catch (const NetError& error) {
                        EXPECT_EQ(error.failure(), Failure::NoSeat) << error.what();
                    }
                });
            }
        }
        return seated;
    }

    TempStore m_temp;
    std::unique_ptr<ServerProcess> m_server;
};

TEST_F(SeatContentionTest, TwoHundredClientsGetExactlyFiveSeatsRoundAfterRound)
{
    for (int round = 0; round < faultRounds(3); ++round) {
        auto seated = race(200);
        ASSERT_EQ(seated.size(), seats) << "round " << round;
        EXPECT_EQ(onLine(), seats);
        EXPECT_EQ(seated.front()->read().onLineUsers, seats);
        // Seats come back when their clients close, one by one, and the count follows.
        for (std::int32_t left = seats - 1; left >= 0; --left) {
            seated.pop_back();
            EXPECT_EQ(onLine(), left);
        }
    }
}

TEST_F(SeatContentionTest, SeatsComeBackWhenHoldersCrash)
{
    for (int round = 0; round < faultRounds(2); ++round) {
        std::vector<std::unique_ptr<ChildProcess>> holders;
        for (int i = 0; i < seats; ++i) {
            holders.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{YELK_SEAT_HOLDER_PATH, std::to_string(m_server->port()), readKey},
                ChildProcess::Capture::Output));
            ASSERT_TRUE(holders.back()->waitFor(std::regex("seated"))) << holders.back()->captured();
        }
        EXPECT_EQ(race(20).size(), 0u);
        for (auto& holder : holders)
            holder->signalAndWait(SIGKILL);
        // The server frees each seat when it reads the end of the dead connection.
        for (int attempt = 0; attempt < 100 && onLine() != 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(onLine(), 0);
        EXPECT_EQ(race(20).size(), seats);
    }
}

} // namespace
} // namespace yelk::test
