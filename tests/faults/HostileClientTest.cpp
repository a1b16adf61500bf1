#include "FaultRounds.h"
#include "RawPeer.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <sys/resource.h>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;

const std::string readWriteKey(store::defaults::classicReadWriteKey);

std::string header(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

class HostileClientTest : public testing::Test
{
protected:
    // A valid client gets a seat, reads and writes, each call within the client's own timeouts.
    void expectServed()
    {
        netclient::LockClient client;
        client.connect(m_server.address());
        client.open(store::Model::Classic);
        client.login(readWriteKey);
        client.write(store::Cell::Counter, 42);
        EXPECT_EQ(client.read().lock.counter, 42);
    }

    TempStore m_temp;
    ServerProcess m_server{m_temp.path()};
};

TEST_F(HostileClientTest, ValidClientIsServedThroughAFloodOfBadConnections)
{
    // A thousand idle connections need more descriptors than the usual soft limit of 1024.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 1200u) << "not enough file descriptors for the flood";

    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 1000; ++i)
        idle.push_back(std::make_unique<RawPeer>(m_server.port()));

    std::mt19937 random(faultSeed());
    std::vector<std::unique_ptr<RawPeer>> hostile;
    auto add = [&](std::string bytes) {
        hostile.push_back(std::make_unique<RawPeer>(m_server.port()));
        hostile.back()->sendBytes(bytes);
    };
    add(header(1 << 30));                                           // oversized
    add(header(200) + R"({"type":"hel)");                           // truncated, never finished
    add(protocol::encodeFrame(R"({"type":"hello","protocol":0})")); // wrong versions
    add(protocol::encodeFrame(R"({"type":"hello","protocol":2})"));
    add(protocol::encodeFrame(R"({"type":"hello","protocol":"1"})"));
    for (int i = 0; i < 20; ++i) { // random bytes
        std::string noise(1 + random() % 300, '\0');
        for (char& byte : noise)
            byte = static_cast<char>(random());
        add(noise);
    }

    // Slow senders: a valid hello, one byte at a time, while the valid client works.
    const std::string hello = protocol::encodeMessage({{"type", "hello"}, {"protocol", 1}});
    std::vector<std::unique_ptr<RawPeer>> slow;
    for (int i = 0; i < 20; ++i)
        slow.push_back(std::make_unique<RawPeer>(m_server.port()));
    std::atomic<bool> done = false;
    std::jthread dripper([&] {
        for (std::size_t at = 0; at < hello.size() && !done; ++at) {
            for (auto& peer : slow)
                peer->sendBytes(hello.substr(at, 1));
            std::this_thread::sleep_for(100ms);
        }
    });

    expectServed();
    done = true;
    dripper.join();

    // Every bad frame got its connection closed; the server is still up and serving.
    for (auto& peer : hostile) {
        while (const auto reply = peer->receive())
            EXPECT_EQ(reply->value("type", ""), "error");
    }
    idle.clear();
    expectServed();
}

TEST_F(HostileClientTest, ClientThatNeverTakesItsRepliesIsDroppedWithoutHoldingOthersUp)
{
    RawPeer hoarder(m_server.port());
    const auto loggedIn = hoarder.login(readWriteKey);
    ASSERT_TRUE(loggedIn && protocol::messageTypeOf(*loggedIn) == "loggedIn");
    hoarder.send({{"type", "write"},
                  {"cell", "dataPartition"},
                  {"value", std::string(store::dataPartitionCapacity, 'x')}});
    ASSERT_TRUE(hoarder.receive());

    // Far more full-size replies than the socket buffers hold, never read: the server's send to
    // this client has to wait, and the sending here blocks until the server gives up on it.
    std::string reads;
    const std::string read = protocol::encodeMessage({{"type", "read"}});
    for (int i = 0; i < 100'000; ++i)
        reads += read;
    std::jthread flood([&] { hoarder.sendBytes(reads); });

    expectServed();
    EXPECT_TRUE(m_server.waitForLog(std::regex("ended: (the client did not take a reply)"), 30s))
        << m_server.log();
}

TEST_F(HostileClientTest, WrongKeysSlowOnlyTheirOwnAddress)
{
    // 127.0.0.2 guesses; after three wrong keys its next login is held back.
    for (int attempt = 0; attempt < 4; ++attempt) {
        RawPeer guesser(m_server.port(), "127.0.0.2");
        const auto reply = guesser.login("0123456789ABCDEF");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("code", ""), "wrongKey") << reply->dump();
    }
    // Meanwhile 127.0.0.1 logs in at once.
    expectServed();
    RawPeer other(m_server.port(), "127.0.0.1");
    const auto granted = other.login(readWriteKey);
    ASSERT_TRUE(granted);
    EXPECT_EQ(protocol::messageTypeOf(*granted), "loggedIn");

    const std::string log = m_server.log();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(login from 127\.0\.0\.2\S* held back)"))) << log;
    EXPECT_FALSE(std::regex_search(log, std::regex(R"(login from 127\.0\.0\.1\S* held back)"))) << log;
}

} // namespace
} // namespace yelk::test
