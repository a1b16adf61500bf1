// A relay in the middle of a session: it holds a TLS connection with the client, showing a
// certificate of its own, and another with the server, and reads and may change everything in
// between. The login is bound to the TLS connection it was made on, so it fails on both sides and
// the relay never gets a session to write through.
#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"
#include "TestIdentity.h"

#include "DefaultLocks.h"
#include "netclient/LockClient.h"
#include "protocol/FrameParser.h"
#include "protocol/ScramExchange.h"
#include "server/tools/Diagnosis.h"
#include "store/LockStore.h"
#include "tls/ChannelBinding.h"
#include "tls/Contexts.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <regex>
#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

class Relay
{
public:
    enum class Proofs
    {
        PassedOn,
        // Given the binding of the relay's own connection to the server, as if made on it.
        Rebound,
    };

    Relay(std::uint16_t serverPort, Proofs proofs)
        : m_shown(testServerContext()), m_client(tls::clientContext()),
          m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}),
          m_server({asio::ip::make_address("127.0.0.1"), serverPort}), m_proofs(proofs)
    {
        asio::co_spawn(m_io, accept(), asio::detached);
        m_thread = std::jthread([this] { m_io.run(); });
    }
    // Stops the relay's thread; the connections it holds close with it.
    ~Relay() { m_io.stop(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Whether the server ever granted a login through the relay.
    bool granted() const { return m_granted; }

private:
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    asio::awaitable<void> accept()
    {
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(asTuple);
            if (error)
                co_return;
            asio::co_spawn(m_io, relay(std::move(socket)), asio::detached);
        }
    }

    // Request by request: the client's to the server, the server's reply back.
    asio::awaitable<void> relay(asio::ip::tcp::socket socket)
    {
        Stream client(std::move(socket), m_shown);
        Stream server(m_io, m_client);
        const auto [handshaken] = co_await client.async_handshake(asio::ssl::stream_base::server, asTuple);
        const auto [connected] = co_await server.next_layer().async_connect(m_server, asTuple);
        const auto [secured] = co_await server.async_handshake(asio::ssl::stream_base::client, asTuple);
        if (handshaken || connected || secured)
            co_return;
        protocol::FrameParser fromClient;
        protocol::FrameParser fromServer;
        for (;;) {
            auto request = co_await receive(client, fromClient);
            if (!request)
                co_return;
            if (m_proofs == Proofs::Rebound && protocol::messageTypeOf(*request) == "proof")
                (*request)["channelBinding"] =
                    protocol::channelBindingText(tls::channelBinding(server.native_handle()));
            co_await send(server, *request);
            const auto reply = co_await receive(server, fromServer);
            if (!reply)
                co_return;
            if (protocol::messageTypeOf(*reply) == "loggedIn") {
                m_granted = true;
                const protocol::Message injected{{"type", "write"}, {"cell", "counter"}, {"value", 666}};
                co_await send(server, injected);
                co_await receive(server, fromServer);
            }
            co_await send(client, *reply);
        }
    }

    static asio::awaitable<std::optional<protocol::Message>> receive(Stream& stream,
                                                                     protocol::FrameParser& parser)
    {
        std::array<char, 4096> buffer;
        for (;;) {
            if (const auto payload = parser.next())
                co_return protocol::decodeMessage(*payload);
            const auto [error, size] = co_await stream.async_read_some(asio::buffer(buffer), asTuple);
            if (error)
                co_return std::nullopt;
            parser.feed({buffer.data(), size});
        }
    }

    static asio::awaitable<void> send(Stream& stream, const protocol::Message& message)
    {
        const std::string frame = protocol::encodeMessage(message);
        co_await asio::async_write(stream, asio::buffer(frame), asTuple);
    }

    asio::io_context m_io;
    asio::ssl::context m_shown;  // the relay's own certificate, shown to clients
    asio::ssl::context m_client; // its client side, towards the server
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_port = m_acceptor.local_endpoint().port();
    asio::ip::tcp::endpoint m_server;
    Proofs m_proofs;
    std::atomic<bool> m_granted = false;
    std::jthread m_thread;
};

class RelayTest : public testing::Test
{
protected:
    std::int32_t storedCounter() const { return store::LockStore(m_temp.path()).lock(classicSlot)->counter; }
    std::int32_t seatsInUse()
    {
        netclient::LockClient client;
        client.connect(m_server.address());
        return client.open(locks::Model::Classic).front().onLineUsers;
    }

    TempStore m_temp;
    ServerProcess m_server{m_temp.path()};
};

struct RelayCase
{
    std::string name;
    Relay::Proofs proofs;
    netclient::Failure clientSees;
    std::string serverLogs;
};

class RelayedLoginTest : public RelayTest, public testing::WithParamInterface<RelayCase>
{
};

TEST_P(RelayedLoginTest, FailsOnBothSidesAndNothingIsWritten)
{
    const RelayCase& c = GetParam();
    const std::int32_t counter = storedCounter();
    {
        Relay relay(m_server.port(), c.proofs);
        netclient::LockClient client;
        client.connect(netclient::ServerAddress::parse(relay.address()));
        client.open(locks::Model::Classic);
        try {
            client.login(readWriteKey);
            ADD_FAILURE() << "logged in through the relay";
        } catch (const netclient::NetError& error) {
            EXPECT_EQ(error.failure(), c.clientSees) << error.what();
        }
        EXPECT_FALSE(relay.granted());
    }
    EXPECT_TRUE(m_server.waitForLog(std::regex(c.serverLogs), std::chrono::seconds(10))) << m_server.log();
    EXPECT_EQ(storedCounter(), counter);
    EXPECT_EQ(seatsInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Relays, RelayedLoginTest,
    testing::Values(RelayCase{"PassingTheProofsOn", Relay::Proofs::PassedOn, netclient::Failure::Exchange,
                              "was made for another TLS connection"},
                    // The proofs sign the client's binding, whatever binding the relay names.
                    RelayCase{"ReboundToItsOwnConnection", Relay::Proofs::Rebound,
                              netclient::Failure::WrongKey, "wrong key from 127\\.0\\.0\\.1"}),
    [](const testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

// diagnose through the relay shows a certificate other than the one the server logs, and the
// login fails with the refusal's reason.
TEST_F(RelayTest, DiagnoseThroughARelayFailsTheLoginAndShowsAnotherFingerprint)
{
    Relay relay(m_server.port(), Relay::Proofs::PassedOn);
    server::DiagnosisOptions options;
    options.key = readWriteKey;
    const auto steps = server::diagnose(relay.address(), options);
    ASSERT_EQ(steps.back().check, server::DiagnosisStep::Check::Login) << steps.back().finding;
    EXPECT_EQ(steps.back().outcome, server::DiagnosisStep::Outcome::Failed);
    EXPECT_EQ(steps.back().status, 6);
    EXPECT_NE(steps.back().finding.find("another TLS connection"), std::string::npos) << steps.back().finding;

    const std::string log = m_server.log();
    std::smatch logged;
    ASSERT_TRUE(std::regex_search(log, logged, std::regex("SHA-256 fingerprint ([0-9A-F:]{95})"))) << log;
    const auto tls =
        std::ranges::find(steps, server::DiagnosisStep::Check::Tls, &server::DiagnosisStep::check);
    ASSERT_NE(tls, steps.end());
    EXPECT_EQ(tls->finding.find(logged[1].str()), std::string::npos)
        << "the relay showed the server's certificate";
    EXPECT_FALSE(relay.granted());
}

} // namespace
} // namespace yelk::test
