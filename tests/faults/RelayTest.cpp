// A relay in the middle of a session: it holds a TLS connection with the client, showing a
// certificate of its own, and another with the server, and reads and may change everything in
// between. The login is bound to the TLS connection it was made on, so it fails on both sides and
// the relay never gets a session to write through.
#include "RawPeer.h"
#include "ServerProcess.h"
#include "TempStore.h"
#include "TestIdentity.h"

#include "NamedCase.h"
#include "netclient/LockClient.h"
#include "protocol/FrameParser.h"
#include "server/Diagnosis.h"
#include "store/LockStore.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

const std::string readWriteKey(store::defaults::classicReadWriteKey);
constexpr std::int64_t classicSlot = 1;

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
        : m_tls(testServerContext()), m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}),
          m_serverPort(serverPort), m_proofs(proofs)
    {
        m_accepting = std::jthread([this] { accept(); });
    }
    ~Relay()
    {
        // Closing alone does not wake a thread blocked in accept.
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        asio::error_code ignored;
        m_acceptor.close(ignored);
        m_accepting.join();
        for (auto& client : m_clients)
            client.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
        m_relaying.clear();
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }
    // Whether the server ever granted a login through the relay.
    bool granted() const { return m_granted; }

private:
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    void accept()
    {
        for (;;) {
            asio::error_code error;
            asio::ip::tcp::socket socket(m_io);
            m_acceptor.accept(socket, error);
            if (error)
                return;
            Stream& client = m_clients.emplace_back(std::move(socket), m_tls);
            m_relaying.emplace_back([this, &client] { relay(client); });
        }
    }

    // Request by request: the client's to the server, the server's reply back.
    void relay(Stream& client)
    {
        asio::error_code error;
        client.handshake(asio::ssl::stream_base::server, error);
        if (error)
            return;
        RawPeer server(m_serverPort);
        protocol::FrameParser parser;
        while (const auto request = receive(client, parser)) {
            protocol::Message forwarded = *request;
            if (m_proofs == Proofs::Rebound && protocol::messageTypeOf(forwarded) == "proof")
                forwarded["channelBinding"] = server.channelBinding();
            server.send(forwarded);
            const auto reply = server.receive();
            if (!reply)
                return;
            if (protocol::messageTypeOf(*reply) == "loggedIn") {
                m_granted = true;
                server.send({{"type", "write"}, {"cell", "counter"}, {"value", 666}});
                server.receive();
            }
            asio::write(client, asio::buffer(protocol::encodeMessage(*reply)), error);
            if (error)
                return;
        }
    }

    static std::optional<protocol::Message> receive(Stream& stream, protocol::FrameParser& parser)
    {
        for (;;) {
            if (const auto payload = parser.next())
                return protocol::decodeMessage(*payload);
            char buffer[4096];
            asio::error_code error;
            const std::size_t size = stream.read_some(asio::buffer(buffer), error);
            if (error)
                return std::nullopt;
            parser.feed({buffer, size});
        }
    }

    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_serverPort;
    Proofs m_proofs;
    std::atomic<bool> m_granted = false;
    std::list<Stream> m_clients;
    std::list<std::jthread> m_relaying;
    std::jthread m_accepting;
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
