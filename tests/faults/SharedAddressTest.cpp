#include "RawPeer.h"

#include "classic/ClassicStatus.h"
#include "netclient/KeptTokens.h"
#include "netclient/LockClient.h"
#include "ombrix/OmbrixStatus.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;
using netclient::Failure;
using Clock = std::chrono::steady_clock;

// The consoles' key: a right key for a lesser role, so their logins do not clear the wrong keys of
// their address (only the lock's highest role does), as with a guesser at another lock.
const std::string guess = "0123456789ABCDEF";
constexpr int consoles = 12;

// One console's login: how it ended and how long login() took.
struct Login
{
    std::optional<Failure> failure;
    std::string description;
    Clock::duration took{};
};

Login logIn(const ServerProcess& server)
{
    netclient::LockClient client;
    try {
        client.connect(server.address());
        client.open(locks::Model::Classic);
    } catch (const netclient::NetError& error) {
        return {error.failure(), error.what()};
    }
    const auto start = Clock::now();
    try {
        client.login(readKey);
        return {std::nullopt, {}, Clock::now() - start};
    } catch (const netclient::NetError& error) {
        return {error.failure(), error.what(), Clock::now() - start};
    }
}

std::string shown(const Login& login)
{
    return (login.failure ? "failed: " + login.description : std::string("logged in")) + " after " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(login.took).count()) + " ms";
}

// Consoles of one address (a NAT, an IPv6 /64: here 127.0.0.1) where someone else typed a wrong key
// or keeps guessing. The consoles share this process's kept login tokens, as a console's components do.
class SharedAddressTest : public testing::Test
{
protected:
    void SetUp() override
    {
        netclient::KeptTokens::forgetAll();
        // Seats for every console at once: this test is about the throttle, not seats.
        store::LockUpdate update;
        update.ntUserMax = 2 * consoles;
        update.ntUser = 2 * consoles;
        store::LockStore(m_temp.path()).updateLock(1, update);
        m_server = std::make_unique<ServerProcess>(m_temp.path());
    }
    void TearDown() override { netclient::KeptTokens::forgetAll(); }

    std::vector<Login> logInAtOnce()
    {
        std::vector<Login> logins(consoles);
        std::vector<std::thread> threads;
        for (auto& login : logins)
            threads.emplace_back([this, &login] { login = logIn(*m_server); });
        for (auto& thread : threads)
            thread.join();
        return logins;
    }

    void typo()
    {
        RawPeer neighbour(m_server->port(), "127.0.0.1");
        const auto reply = neighbour.login(guess);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->value("code", ""), "wrongKey") << reply->dump();
    }

    TempStore m_temp;
    std::unique_ptr<ServerProcess> m_server;
};

struct BurstCase
{
    std::string name;
    bool loggedInBefore; // the consoles' process holds a token from an earlier login
};
using yelk::test::PrintTo;

class TypoBurstTest : public SharedAddressTest, public testing::WithParamInterface<BurstCase>
{
};

TEST_P(TypoBurstTest, TwelveConsolesAfterATypoAreAllAnsweredInTime)
{
    if (GetParam().loggedInBefore) {
        ASSERT_FALSE(logIn(*m_server).failure);
    }
    typo();
    for (const Login& login : logInAtOnce()) {
        if (GetParam().loggedInBefore) {
            EXPECT_FALSE(login.failure) << shown(login);
            EXPECT_LT(login.took, 3s) << shown(login);
        } else {
            // Held within the client's wait, or told at once to come back: never cut without a word.
            EXPECT_TRUE(!login.failure || login.failure == Failure::TryLater) << shown(login);
            EXPECT_LT(login.took, protocol::longestLoginHold + 2s) << shown(login);
        }
    }
    EXPECT_FALSE(std::regex_search(m_server->log(), std::regex("no login in time"))) << m_server->log();
}

INSTANTIATE_TEST_SUITE_P(Consoles, TypoBurstTest,
                         testing::Values(BurstCase{"LoggedInBefore", true}, BurstCase{"Fresh", false}),
                         [](const testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

TEST_F(SharedAddressTest, ConsolesThatLoggedInBeforeLogInAtOnceWhileANeighbourGuessesEvery3s)
{
    ASSERT_FALSE(logIn(*m_server).failure);
    std::atomic<bool> stop = false;
    std::vector<std::string> guesses;
    std::thread guesser([&] {
        for (int round = 0; round < 8 && !stop; ++round) {
            const auto next = Clock::now() + 3s;
            RawPeer neighbour(m_server->port(), "127.0.0.1");
            const auto reply = neighbour.login(guess);
            guesses.push_back(reply ? reply->value("code", reply->dump()) : "no reply");
            while (!stop && Clock::now() < next)
                std::this_thread::sleep_for(50ms);
        }
    });
    // The neighbour's first wrong keys escalate its pace before the consoles come.
    std::this_thread::sleep_for(7s);
    for (int round = 0; round < 4; ++round) {
        for (const Login& login : logInAtOnce()) {
            EXPECT_FALSE(login.failure) << "round " << round << ": " << shown(login);
            EXPECT_LT(login.took, 3s) << "round " << round << ": " << shown(login);
        }
        std::this_thread::sleep_for(1s);
    }
    stop = true;
    guesser.join();

    // The neighbour got nowhere: each of its guesses was judged a wrong key or deferred.
    ASSERT_GE(guesses.size(), 3u);
    for (const std::string& code : guesses)
        EXPECT_TRUE(code == "wrongKey" || code == "tryLater") << code;
    const std::string log = m_server->log();
    const std::regex wrongKey(R"(wrong key from 127\.0\.0\.1)");
    EXPECT_GE(std::distance(std::sregex_iterator(log.begin(), log.end(), wrongKey), std::sregex_iterator()),
              3)
        << log;
}

TEST_F(SharedAddressTest, FreshConsoleWhoseTurnIsFarOffIsToldAtOnceWhenToComeBack)
{
    netclient::LockClient fresh;
    fresh.connect(m_server->address());
    fresh.open(locks::Model::Classic);
    std::vector<std::unique_ptr<RawPeer>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::make_unique<RawPeer>(m_server->port(), "127.0.0.1"));

    typo();
    // Four proofs wait their turns, 0.25 s to 3.75 s away: the next turn is 6.75 s away.
    for (const auto& peer : waiting)
        ASSERT_TRUE(peer->sendLogin(guess));
    const std::regex held(R"(login from 127\.0\.0\.1 held back)");
    const auto heldCount = [&] {
        const std::string log = m_server->log();
        return std::distance(std::sregex_iterator(log.begin(), log.end(), held), std::sregex_iterator());
    };
    for (const auto until = Clock::now() + 5s; heldCount() < 4 && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(heldCount(), 4) << m_server->log();

    const auto start = Clock::now();
    try {
        fresh.login(readWriteKey);
        FAIL() << "logged in past four waiting proofs";
    } catch (const netclient::NetError& error) {
        EXPECT_LT(Clock::now() - start, 2s);
        ASSERT_EQ(error.failure(), Failure::TryLater) << error.what();
        EXPECT_TRUE(std::regex_search(error.what(), std::regex(R"(try again in \d s)"))) << error.what();
        // Each component shows it as a status of its own, not as a broken exchange (6).
        EXPECT_EQ(lockcomp::classicStatusOf(error.failure()), 7);
        EXPECT_EQ(lockcomp::ombrixStatusOf(error.failure()), 10);
    }
    EXPECT_TRUE(fresh.isConnected()) << "the connection is kept for the next try";
    // Logged before the answer was sent, but read from the server's output by a thread of the test's.
    EXPECT_TRUE(m_server->waitForLog(std::regex(R"(login from 127\.0\.0\.1 deferred)"))) << m_server->log();
}

} // namespace
} // namespace yelk::test
