#include "netclient/LockClient.h"

#include "NamedCase.h"
#include "ScriptedServer.h"
#include "TempStore.h"
#include "server/network/LockServer.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <functional>
#include <thread>

namespace yelk::netclient {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using protocol::Message;

// Short timeouts keep the cases with a silent server quick.
constexpr ClientOptions quick{300ms, 300ms};

ServerAddress loopback(std::uint16_t port)
{
    return {"127.0.0.1", port};
}

// Expects body to throw NetError with failure; its description.
template <class Body> std::string expectFailure(Body&& body, Failure failure)
{
    try {
        body();
        ADD_FAILURE() << "no NetError";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), failure) << error.what();
        EXPECT_NE(std::string(error.what()), "");
        return error.what();
    }
    return {};
}

// --- Against a scripted server: how the client takes what a server might send.

std::optional<std::string> reply(const Message& message)
{
    return message.dump();
}

std::optional<std::string> welcome(const Message& request)
{
    if (request["type"] == "hello")
        return reply({{"type", "welcome"}, {"protocol", protocol::protocolVersion}});
    if (request["type"] == "open")
        return reply({{"type", "opened"}, {"locks", {{{"lock", 1}, {"seats", 5}, {"onLineUsers", 0}}}}});
    return std::nullopt;
}

// A challenge naming count candidates of lock 1, each with the salt (base64) and iterations given.
Message challengeFor(const Message& login, int iterations = 4096,
                     std::string_view salt = "MDEyMzQ1Njc4OWFiY2RlZg==", int count = 1)
{
    Message candidates = Message::array();
    for (int i = 0; i < count; ++i)
        candidates.push_back({{"lock", 1}, {"role", "read"}, {"salt", salt}, {"iterations", iterations}});
    return {{"type", "challenge"},
            {"nonce", login["nonce"].get<std::string>() + "server"},
            {"channelBinding", "tls-exporter"},
            {"candidates", std::move(candidates)}};
}

// A server answering login with challenge.
test::ScriptedServer::Script challenging(std::function<Message(const Message& login)> challenge)
{
    return [challenge](const Message& request) {
        return request["type"] == "login" ? reply(challenge(request)) : welcome(request);
    };
}

enum class Step
{
    Connect,
    Open,
    Login
};

struct ScriptCase
{
    std::string name;
    test::ScriptedServer::Script script;
    Step failingStep;
    Failure expected;
    std::string mentions = {}; // in the error's description
    test::ScriptedServer::Transport transport = test::ScriptedServer::Transport::Tls;
};

class ScriptedServerTest : public testing::TestWithParam<ScriptCase>
{
};

TEST_P(ScriptedServerTest, FailsClearlyWithinTheTimeout)
{
    const ScriptCase& c = GetParam();
    test::ScriptedServer server(c.script, c.transport);
    LockClient client(quick);
    const std::string description = expectFailure(
        [&] {
            client.connect(loopback(server.port()));
            ASSERT_NE(c.failingStep, Step::Connect);
            client.open(locks::Model::Classic);
            ASSERT_NE(c.failingStep, Step::Open);
            client.login("0F1E2D3C4B5A6978");
        },
        c.expected);
    EXPECT_NE(description.find(c.mentions), std::string::npos) << description;
    EXPECT_FALSE(client.isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ScriptedServerTest,
    testing::Values(
        ScriptCase{"SilentAtHandshake", [](const Message&) { return std::optional<std::string>(); },
                   Step::Connect, Failure::Unreachable},
        ScriptCase{"OtherProtocolVersion",
                   [](const Message&) {
                       return reply(
                           protocol::errorReply(protocol::ErrorCode::UnsupportedVersion, "version 3 only"));
                   },
                   Step::Connect, Failure::Exchange, "is of another version: version 3 only"},
        // A welcome inside TLS that names the first version is still not this protocol.
        ScriptCase{"WelcomeOfTheFirstVersion",
                   [](const Message&) { return reply({{"type", "welcome"}, {"protocol", 1}}); },
                   Step::Connect, Failure::Exchange, "another protocol version"},
        ScriptCase{"WelcomeWithoutVersion", [](const Message&) { return reply({{"type", "welcome"}}); },
                   Step::Connect, Failure::Exchange, "another protocol version"},
        // A server of the first version answers the TLS handshake with a plain-text refusal.
        ScriptCase{"ServerWithoutTls", welcome, Step::Connect, Failure::Exchange,
                   "is of another version: it does not speak TLS",
                   test::ScriptedServer::Transport::PlainText},
        ScriptCase{"SilentAfterHandshake",
                   [](const Message& request) {
                       return request["type"] == "hello" ? welcome(request) : std::nullopt;
                   },
                   Step::Open, Failure::Exchange},
        ScriptCase{"GarbageReply",
                   [](const Message& request) {
                       return request["type"] == "hello" ? welcome(request)
                                                         : std::optional<std::string>("garbage");
                   },
                   Step::Open, Failure::Exchange},
        ScriptCase{"UnexpectedReply",
                   [](const Message& request) {
                       return request["type"] == "hello" ? welcome(request) : reply({{"type", "pong"}});
                   },
                   Step::Open, Failure::Exchange},
        ScriptCase{"ServerWithoutTheKeysVerifier",
                   [](const Message& request) {
                       if (request["type"] == "login")
                           return reply(challengeFor(request));
                       if (request["type"] == "proof")
                           return reply({{"type", "loggedIn"},
                                         {"lock", 1},
                                         {"role", "read"},
                                         {"signature", protocol::toBase64(auth::Digest{})},
                                         {"seats", 5},
                                         {"onLineUsers", 1}});
                       return welcome(request);
                   },
                   Step::Login, Failure::Exchange},
        // A server asking for a weak login would recover the key offline from the proof; one
        // asking for a costly login would hold the client past its timeout.
        ScriptCase{"ChallengeAskingTooMuchWork",
                   challenging([](const Message& login) { return challengeFor(login, 100'000'000); }),
                   Step::Login, Failure::Exchange, "100000000 iterations"},
        ScriptCase{"ChallengeAskingTooMuchWorkInAll", challenging([](const Message& login) {
                       return challengeFor(login, 100'000, "MDEyMzQ1Njc4OWFiY2RlZg==", 5);
                   }),
                   Step::Login, Failure::Exchange, "500000 iterations in all"},
        ScriptCase{"ChallengeWithOneIteration",
                   challenging([](const Message& login) { return challengeFor(login, 1); }), Step::Login,
                   Failure::Exchange, "refuses"},
        ScriptCase{"ChallengeWithAShortSalt",
                   challenging([](const Message& login) { return challengeFor(login, 4096, "c2FsdA=="); }),
                   Step::Login, Failure::Exchange, "salt of 4 bytes"},
        ScriptCase{"ChallengeWithoutSalt",
                   challenging([](const Message& login) { return challengeFor(login, 4096, ""); }),
                   Step::Login, Failure::Exchange, "salt of 0 bytes"},
        // A login a relay could pass on is worth nothing: no falling back to one without binding.
        ScriptCase{"ChallengeWithoutChannelBinding", challenging([](const Message& login) {
                       Message challenge = challengeFor(login);
                       challenge.erase("channelBinding");
                       return challenge;
                   }),
                   Step::Login, Failure::Exchange, "does not bind the login to the TLS connection"},
        ScriptCase{"ChallengeNotExtendingTheNonce",
                   [](const Message& request) {
                       if (request["type"] != "login")
                           return welcome(request);
                       Message challenge = challengeFor(request);
                       challenge["nonce"] = "someone else's";
                       return reply(challenge);
                   },
                   Step::Login, Failure::Exchange}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

TEST(LockClient, NothingListeningIsUnreachable)
{
    std::uint16_t port = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    LockClient client(quick);
    try {
        client.connect(loopback(port));
        FAIL() << "connected to a closed port";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::Unreachable);
    }
}

TEST(LockClient, CallsNeedAConnection)
{
    LockClient client(quick);
    expectFailure([&] { client.read(); }, Failure::Exchange);
    expectFailure([&] { client.login("0F1E2D3C4B5A6978"); }, Failure::NoLock);
}

// --- Against a real server in this process.

class InProcessServer
{
public:
    explicit InProcessServer(server::ServerSettings settings = {})
    {
        settings.port = 0;
        settings.store = m_temp.path();
        m_server = std::make_unique<server::LockServer>(m_io, settings);
        m_server->start();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~InProcessServer()
    {
        asio::post(m_io, [this] { m_server->stop(); });
        m_thread.join();
    }
    ServerAddress address() const { return loopback(m_server->endpoint().port()); }
    std::filesystem::path storePath() const { return m_temp.path(); }

private:
    test::TempStore m_temp;
    asio::io_context m_io;
    std::unique_ptr<server::LockServer> m_server;
    std::thread m_thread;
};

class LockClientTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { spdlog::set_level(spdlog::level::warn); }

    LockClient& connected(LockClient& client)
    {
        client.connect(m_server.address());
        client.open(locks::Model::Classic);
        return client;
    }

    InProcessServer m_server;
};

TEST_F(LockClientTest, ReadsAndWritesThroughTheServer)
{
    LockClient client;
    const auto opened = connected(client).open(locks::Model::Classic);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_TRUE(opened.front().seatFree());

    const Grant grant = client.login(store::defaults::classicReadWriteKey);
    EXPECT_EQ(grant.role, locks::KeyRole::ReadWrite);
    EXPECT_TRUE(locks::canWrite(grant.role));
    EXPECT_EQ(grant.onLineUsers, 1);

    client.write(locks::Cell::Counter, 41);
    client.write(locks::Cell::DataPartition, std::string("through the server"));
    const LockState state = client.read();
    EXPECT_EQ(state.lock.counter, 41);
    EXPECT_EQ(state.lock.dataPartition, "through the server");
    EXPECT_EQ(state.lock.serialNumber, "YS-100001");
    EXPECT_EQ(state.onLineUsers, 1);
    client.ping();

    try {
        client.write(locks::Cell::DataPartition, std::string(300, 'x'));
        FAIL() << "an overlong text was written";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::InvalidData);
        EXPECT_STREQ(error.what(), "The data partition holds at most 256 characters; the text has 300");
    }
    EXPECT_EQ(client.read().lock.dataPartition, "through the server");
    expectFailure([&] { client.write(locks::Cell::DataPartition, std::string("\xC3\x28")); },
                  Failure::InvalidData);
    EXPECT_TRUE(client.isConnected());
}

// A client keeps the last read reply it decoded and reuses it for the same bytes: a change of the
// same length made by another client must still show.
TEST_F(LockClientTest, ReadsSeeAnotherClientsChangeOfTheSameLength)
{
    LockClient reader;
    connected(reader).login(store::defaults::classicReadKey);
    LockClient writer;
    connected(writer).login(store::defaults::classicReadWriteKey);
    writer.write(locks::Cell::Counter, 41);
    EXPECT_EQ(reader.read().lock.counter, 41);
    EXPECT_EQ(reader.read().lock.counter, 41);
    writer.write(locks::Cell::Counter, 42);
    const LockState changed = reader.read();
    EXPECT_EQ(changed.lock.counter, 42);
    EXPECT_EQ(changed.onLineUsers, 2);
}

TEST_F(LockClientTest, AReplyTooLargeToSendFailsOnlyThatCall)
{
    LockClient client;
    connected(client).login(store::defaults::classicReadKey);
    // The store takes no serial this long any more; one written before that rule may hold it.
    const auto setSerial = [&](const std::string& serial) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_server.storePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE locks SET serial_number = ?1 WHERE slot = 1", -1, &statement,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(statement, 1, serial.data(), static_cast<int>(serial.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    };
    setSerial(std::string(protocol::maxPayloadSize, '9'));

    expectFailure([&] { client.read(); }, Failure::Exchange);
    setSerial("YS-100001");
    EXPECT_EQ(client.read().lock.serialNumber, "YS-100001");
    LockClient other;
    connected(other).login(store::defaults::classicReadKey);
    EXPECT_EQ(other.read().onLineUsers, 2);
}

TEST_F(LockClientTest, KeyOutcomesMapToFailures)
{
    LockClient client;
    connected(client);
    try {
        client.login("0123456789");
        FAIL() << "a wrong key logged in";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::WrongKey);
    }
    EXPECT_FALSE(client.grant());

    client.login(store::defaults::classicReadKey);
    try {
        client.write(locks::Cell::Timer, 1);
        FAIL() << "the read key wrote";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::ReadOnly);
        EXPECT_STREQ(error.what(), "The read key cannot write: use the read/write key");
    }
}

TEST_F(LockClientTest, NoKeyWritesTheNetworkSeatsAndTheSessionGoesOn)
{
    const std::int32_t seats = store::LockStore(m_server.storePath()).lock(1)->ntUser;
    LockClient client;
    connected(client).login(store::defaults::classicReadWriteKey);
    expectFailure([&] { client.write(locks::Cell::NtUser, seats + 1); }, Failure::NotPermitted);
    EXPECT_EQ(store::LockStore(m_server.storePath()).lock(1)->ntUser, seats);
    client.write(locks::Cell::Counter, 7);
    EXPECT_EQ(client.read().lock.counter, 7);
}

TEST_F(LockClientTest, SeatsAreCountedAndFreedOnClose)
{
    LockClient first;
    LockClient second;
    connected(first).login(store::defaults::classicReadKey);
    EXPECT_EQ(connected(second).login(store::defaults::classicReadKey).onLineUsers, 2);
    first.close();
    // The server frees the seat when it reads the goodbye; ask until it has.
    std::int32_t online = 0;
    for (int attempt = 0; attempt < 100 && (online = second.read().onLineUsers) != 1; ++attempt)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(online, 1);
}

TEST(LockClientDeadline, LoginReconnectsWhenTheServerDroppedTheIdleConnection)
{
    server::ServerSettings settings;
    // Long enough for the new connection's login even with the key derivation on a loaded machine.
    settings.loginDeadline = 1500ms;
    InProcessServer server(settings);
    LockClient client;
    client.connect(server.address());
    client.open(locks::Model::Classic);
    // Longer than the login deadline: the server closes the connection meanwhile.
    std::this_thread::sleep_for(2s);
    const Grant grant = client.login(store::defaults::classicReadWriteKey);
    EXPECT_EQ(grant.slot, 1);
    EXPECT_EQ(client.read().onLineUsers, 1);
}

} // namespace
} // namespace yelk::netclient
