#include "FaultRounds.h"
#include "RawPeer.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sys/resource.h>
#include <thread>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;

std::string header(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// A valid client gets a seat, reads and writes, each call within the client's own timeouts.
void expectServed(const ServerProcess& server)
{
    netclient::LockClient client;
    client.connect(server.address());
    client.open(locks::Model::Classic);
    client.login(readWriteKey);
    client.write(locks::Cell::Counter, 42);
    EXPECT_EQ(client.read().lock.counter, 42);
}

// Raises this process's open-file limit to its hard limit, for a flood the test holds itself;
// returns the limit now in force.
rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

class HostileClientTest : public testing::Test
{
protected:
    void expectServed() { test::expectServed(m_server); }

    TempStore m_temp;
    ServerProcess m_server{m_temp.path()};
};

TEST_F(HostileClientTest, ValidClientIsServedThroughAFloodOfBadConnections)
{
    // A thousand idle connections need more descriptors than the usual soft limit of 1024.
    ASSERT_GE(raiseDescriptorLimit(), 1200u) << "not enough file descriptors for the flood";

    std::vector<std::unique_ptr<RawPeer>> idle;
    // From four addresses other than the valid client's, each below the server's cap of 256
    // connections without a seat: all thousand are held open.
    for (int i = 0; i < 1000; ++i)
        idle.push_back(std::make_unique<RawPeer>(m_server.port(), "127.0.0." + std::to_string(2 + i % 4)));

    std::mt19937 random(faultSeed());
    std::vector<std::unique_ptr<RawPeer>> hostile;
    auto add = [&](std::string bytes) {
        hostile.push_back(std::make_unique<RawPeer>(m_server.port()));
        hostile.back()->sendBytes(bytes);
    };
    add(header(1 << 30));                                           // oversized
    add(header(200) + R"({"type":"hel)");                           // truncated, never finished
    add(protocol::encodeFrame(R"({"type":"hello","protocol":0})")); // wrong versions
    add(protocol::encodeFrame(R"({"type":"hello","protocol":1})"));
    add(protocol::encodeFrame(R"({"type":"hello","protocol":"1"})"));
    for (int i = 0; i < 20; ++i) { // random bytes
        std::string noise(1 + random() % 300, '\0');
        for (char& byte : noise)
            byte = static_cast<char>(random());
        add(noise);
    }

    // Slow senders: a valid hello, one byte at a time, while the valid client works.
    const std::string hello =
        protocol::encodeMessage({{"type", "hello"}, {"protocol", protocol::protocolVersion}});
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
                  {"value", std::string(locks::dataPartitionCapacity, 'x')}});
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

TEST_F(HostileClientTest, SessionHoldingPartOfATlsRecordIsEndedAtTheTransferDeadline)
{
    // Seated, so that only that deadline can end it: the idle timeout is half an hour away. The
    // part of a record holds a record buffer in the server as long as the session waits for its rest.
    RawPeer holder(m_server.port());
    const auto loggedIn = holder.login(readWriteKey);
    ASSERT_TRUE(loggedIn && protocol::messageTypeOf(*loggedIn) == "loggedIn");
    // The header of an application data record of 100 bytes, and 10 of them.
    holder.sendRaw(std::string("\x17\x03\x03\x00\x64", 5) + std::string(10, '\x5a'));

    EXPECT_TRUE(m_server.waitForLog(std::regex("ended: (a frame did not arrive whole in time)"), 30s))
        << m_server.log();
    expectServed();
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

TEST(ConnectionCapTest, AddressFullOfConnectionsWithoutASeatIsCappedWhileOthersAreServed)
{
    TempStore temp;
    ServerProcess server(temp.path(), {"--unseated-per-address", "3", "--metrics-port", "0"});
    const auto send = [](RawPeer& peer, const protocol::Message& request) {
        peer.send(request);
        const auto reply = peer.receive();
        return reply ? std::string(protocol::messageTypeOf(*reply)) : "no reply";
    };
    const protocol::Message hello{{"type", "hello"}, {"protocol", protocol::protocolVersion}};

    RawPeer seated(server.port(), "127.0.0.2");
    const auto loggedIn = seated.login(readWriteKey);
    ASSERT_TRUE(loggedIn && protocol::messageTypeOf(*loggedIn) == "loggedIn");
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(std::make_unique<RawPeer>(server.port(), "127.0.0.2"));
    for (int i = 0; i < 2; ++i) {
        RawPeer capped(server.port(), "127.0.0.2");
        EXPECT_EQ(send(capped, hello), "no reply") << "served beyond the cap";
    }

    // Below the cap again, the address is served again.
    EXPECT_EQ(send(*idle.back(), hello), "welcome");
    EXPECT_EQ(send(*idle.back(), {{"type", "bye"}}), "bye");
    ASSERT_TRUE(server.waitForLog(std::regex("ended: closed by the server after bye"))) << server.log();
    RawPeer returning(server.port(), "127.0.0.2");
    EXPECT_EQ(send(returning, hello), "welcome");

    // Meanwhile other addresses and the seated session are served.
    expectServed(server);
    EXPECT_EQ(send(seated, {{"type", "read"}}), "lock");

    const std::string log = server.log();
    const std::regex capped("127\\.0\\.0\\.2 holds 3 connections without a seat");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), capped), std::sregex_iterator()), 1)
        << "not logged once for the address:\n"
        << log;
    const auto port = server.waitForLog(std::regex("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    ASSERT_TRUE(port) << log;
    EXPECT_NE(httpGet(static_cast<std::uint16_t>(std::stoi(*port)), "/metrics")
                  .find("\nyelk_lockserver_connections_capped_total 2\n"),
              std::string::npos);
}

// A TCP connection from a loopback address of the test's choosing that sends nothing.
asio::ip::tcp::socket silentConnection(asio::io_context& io, std::uint16_t port, const std::string& from)
{
    asio::ip::tcp::socket socket(io, asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

TEST(ConnectionCapTest, FloodFromManyAddressesBeyondTheDescriptorLimitLeavesRoomForAConsoleOfAnother)
{
    // 20 addresses x 60 connections, each address below its cap of 256, are more than the server's
    // 1024 descriptors; the test itself holds them all.
    ASSERT_GE(raiseDescriptorLimit(), 1400u) << "not enough file descriptors for the flood";
    TempStore temp;
    ServerProcess server(temp.path(), {"--metrics-port", "0"}, 1024);
    // 1024 less 256 kept for the server's own files, less a quarter of the rest for seated sessions.
    ASSERT_TRUE(server.waitForLog(std::regex("at most 576 connections without a seat"))) << server.log();

    asio::io_context io;
    std::vector<asio::ip::tcp::socket> flood;
    for (int address = 2; address < 22; ++address) {
        for (int each = 0; each < 60; ++each)
            flood.push_back(silentConnection(io, server.port(), "127.0.0." + std::to_string(address)));
    }

    // A console from 127.0.0.1 logs in while every connection of the flood is still held.
    const auto started = std::chrono::steady_clock::now();
    netclient::LockClient console;
    console.connect(server.address());
    console.open(locks::Model::Classic);
    EXPECT_EQ(console.login(readWriteKey).role, locks::KeyRole::ReadWrite);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the console waited for the flood";
    EXPECT_EQ(console.read().lock.slot, 1);

    const std::string log = server.log();
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
    const std::regex atBound("as many as the server holds");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), atBound), std::sregex_iterator()), 1)
        << "the full bound is logged once:\n"
        << log;
    const auto port = server.waitForLog(std::regex("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    ASSERT_TRUE(port) << log;
    const std::string metrics = httpGet(static_cast<std::uint16_t>(std::stoi(*port)), "/metrics");
    std::smatch displaced;
    ASSERT_TRUE(std::regex_search(metrics, displaced,
                                  std::regex("\nyelk_lockserver_connections_displaced_total (\\d+)\n")))
        << metrics;
    EXPECT_GT(std::stoi(displaced[1]), 0) << metrics;
}

} // namespace
} // namespace yelk::test
