#include "netclient/LockClient.h"
#include "protocol/Message.h"

#include "NamedCase.h"
#include "RawPeer.h"
#include "ServedLockTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <regex>
#include <sys/wait.h>
#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using netclient::Failure;
using netclient::LockClient;
using netclient::NetError;

using LockServerProcessTest = ServedLockTest;

TEST_F(LockServerProcessTest, TwoClientsRaceForTheLastSeat)
{
    setSeats(2);
    // The holder takes one of the two seats, so both racers still see a free one when they open
    // and the race is decided at login.
    const auto holder = seated();
    LockClient racers[2];
    for (LockClient& racer : racers) {
        racer.connect(server().address());
        ASSERT_TRUE(racer.open(locks::Model::Classic).front().seatFree());
    }

    // The count equals the number of racing threads: neither logs in before both have arrived,
    // which brings the two logins as close together as possible.
    std::latch start(2);
    std::atomic<int> seatedCount = 0;
    std::atomic<int> refusedWith7 = 0;
    {
        // Leaving this block destroys the jthreads and so joins them; the counters are final when
        // they are compared below.
        std::vector<std::jthread> threads;
        for (LockClient& racer : racers) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                try {
                    racer.login(readWriteKey);
                    ++seatedCount;
                } catch (const NetError& error) {
                    if (error.failure() == Failure::NoSeat)
                        ++refusedWith7;
                }
            });
        }
    }
    EXPECT_EQ(seatedCount, 1);
    EXPECT_EQ(refusedWith7, 1);
    EXPECT_EQ(holder->read().onLineUsers, 2);

    // Connecting now finds no seat free, as Network Init reports it.
    LockClient late;
    late.connect(server().address());
    EXPECT_FALSE(late.open(locks::Model::Classic).front().seatFree());
}

TEST_F(LockServerProcessTest, SeatIsFreedWhenAClientVanishes)
{
    setSeats(1);
    ChildProcess holder({YELK_SEAT_HOLDER_PATH, std::to_string(server().port()), readWriteKey},
                        ChildProcess::Capture::Output);
    ASSERT_TRUE(holder.waitFor(std::regex("seated"))) << holder.captured();

    LockClient waiting;
    waiting.connect(server().address());
    waiting.open(locks::Model::Classic);
    try {
        waiting.login(readWriteKey);
        FAIL() << "seated beyond the lock's seats";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::NoSeat);
    }

    holder.signalAndWait(SIGKILL); // no goodbye: the kernel closes its connection
    // The server frees the seat when it reads the end of the connection; ask until it has.
    bool gotSeat = false;
    for (int attempt = 0; attempt < 50 && !gotSeat; ++attempt) {
        try {
            waiting.login(readWriteKey);
            gotSeat = true;
        } catch (const NetError& error) {
            ASSERT_EQ(error.failure(), Failure::NoSeat) << error.what();
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(gotSeat);
    EXPECT_TRUE(server().waitForLog(std::regex(R"(seat on lock 1 freed \(session ended\))")))
        << server().log();
}

TEST_F(LockServerProcessTest, ServerKilledMidSessionLeavesOldOrNewValue)
{
    // The two values fill the partition and differ in every byte, so a half-finished write would
    // equal neither.
    const std::string first(locks::dataPartitionCapacity, 'A');
    const std::string second(locks::dataPartitionCapacity, 'B');
    const auto client = seated();
    client->write(locks::Cell::DataPartition, first);

    std::atomic<int> acknowledged = 0;
    std::jthread killer([&] {
        // Three acknowledged writes show that the writing loop is under way, so the kill lands
        // among writes and not before them.
        while (acknowledged < 3)
            std::this_thread::sleep_for(1ms);
        server().kill();
    });
    std::optional<NetError> failure;
    for (int i = 0; i < 100000 && !failure; ++i) {
        try {
            // The loop starts with the second value, so its first write already changes what is
            // stored.
            client->write(locks::Cell::DataPartition, i % 2 ? first : second);
            ++acknowledged;
        } catch (const NetError& error) {
            failure = error;
        }
    }
    killer.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure(), Failure::Exchange) << failure->what();
    try {
        client->read();
        FAIL() << "read from a killed server";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::Exchange);
    }

    // Reads the store on disk instead of asking a server. The write cut off by the kill may have
    // landed or not, so either whole value passes, but a mixture fails.
    const std::string stored = store::LockStore(m_temp.path()).lock(classicSlot)->dataPartition;
    EXPECT_TRUE(stored == first || stored == second) << stored;
}

TEST_F(LockServerProcessTest, WrongKeysAreSlowedDown)
{
    const std::string wrongKey = "0123456789ABCDEF";
    LockClient guesser;
    guesser.connect(server().address());
    guesser.open(locks::Model::Classic);
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            guesser.login(wrongKey);
            FAIL() << "a wrong key logged in";
        } catch (const NetError& error) {
            ASSERT_EQ(error.failure(), Failure::WrongKey) << error.what();
        }
    }
    // After three wrong keys from this address the next attempt waits its turn, a second.
    const auto before = std::chrono::steady_clock::now();
    guesser.login(readWriteKey);
    // The bound is below the full second because the server starts counting when it judges the
    // third key, slightly before this clock is read.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);

    const std::string log = server().log();
    EXPECT_NE(log.find("wrong key from 127.0.0.1"), std::string::npos);
    EXPECT_NE(log.find("held back"), std::string::npos);
    for (const std::string& key : {wrongKey, readWriteKey})
        EXPECT_EQ(log.find(key), std::string::npos) << "the log shows a key";
}

TEST_F(LockServerProcessTest, StopsCleanlyOnSigterm)
{
    const auto client = seated();
    const int status = server().stop();
    // A process that died from the signal itself would fail WIFEXITED, so this demands that
    // SIGTERM was handled and led to a normal exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(server().log().find("stopped"), std::string::npos);
}

// Builds the four-byte length that precedes a frame, most significant byte first. The casts keep
// the low eight bits of each shift: 5 becomes 0, 0, 0, 5 and 1 << 20 becomes 0, 16, 0, 0.
std::string header(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// One raw input and the error code it must be answered with. The transport defaults to TLS, so
// only the plain-text cases name one.
struct BadInputCase
{
    std::string name;
    std::string bytes;
    std::string errorCode;
    RawPeer::Transport transport = RawPeer::Transport::Tls;
};

class BadInputTest : public LockServerProcessTest, public testing::WithParamInterface<BadInputCase>
{
};

// Sends bytes on a connection of its own; the server's answer, after which it closed that connection.
protocol::Message answerTo(std::uint16_t port, const std::string& bytes, RawPeer::Transport transport)
{
    RawPeer peer(port, "127.0.0.1", transport);
    peer.sendBytes(bytes);
    const auto answer = peer.receive();
    // A second receive that yields nothing is how the closed connection shows.
    EXPECT_FALSE(peer.receive()) << "the server kept the connection open";
    return answer.value_or(protocol::Message());
}

TEST_P(BadInputTest, ClosesOnlyItsOwnConnection)
{
    // This bystander logs in before the bad input arrives and must come through it unharmed.
    const auto client = seated();
    const protocol::Message answer = answerTo(server().port(), GetParam().bytes, GetParam().transport);
    EXPECT_EQ(answer.value("type", ""), "error");
    EXPECT_EQ(answer.value("code", ""), GetParam().errorCode);

    // One user on line means that the bystander kept its seat and the bad connection took none;
    // the fresh login after it shows that the server still accepts clients.
    EXPECT_EQ(client->read().onLineUsers, 1);
    EXPECT_NO_THROW(seated());
}

// The oversized case announces 1048576 bytes but sends four. The bad content cases have a correct
// length, so they get past the framing and fail on what the frame holds.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    testing::Values(BadInputCase{"OversizedFrame", header(1 << 20) + "xxxx", "malformed"},
                    BadInputCase{"EmptyFrame", header(0), "malformed"},
                    BadInputCase{"NotJson", header(5) + "hello", "malformed"},
                    BadInputCase{"WrongVersion", protocol::encodeFrame(R"({"type":"hello","protocol":99})"),
                                 "unsupportedVersion"},
                    BadInputCase{"NoHandshake", protocol::encodeFrame(R"({"type":"read"})"), "badState"},
                    // A client of the first version greets in plain text.
                    BadInputCase{"HelloWithoutTls", protocol::encodeFrame(R"({"type":"hello","protocol":1})"),
                                 "unsupportedVersion", RawPeer::Transport::PlainText},
                    BadInputCase{"GarbageWithoutTls", "GET / HTTP/1.1\r\n\r\n", "unsupportedVersion",
                                 RawPeer::Transport::PlainText}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::test
