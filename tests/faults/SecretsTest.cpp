/*
 * Runs a wrong and then a right login, and a read, through a proxy that copies the bytes passing
 * between client and server, then searches that copy and the server's log for secrets. The proxy
 * serves one connection, with a thread for each direction, and both append to one buffer under a
 * mutex. The searched forms come from the key and from the verifier read out of the store before
 * the server starts.
 */
#include "netclient/LockClient.h"
#include "protocol/Message.h"
#include "store/LockStore.h"

#include "ServerProcess.h"
#include "TempStore.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <mutex>

namespace yelk::test {
namespace {

// A loopback proxy between one client and the server that keeps every byte both ways, as a
// capture on the wire would.
class CapturingProxy
{
public:
    // Port 0 lets the system pick a free port, which address() reads back. The acceptor listens
    // before the thread starts, so a client may connect at once.
    explicit CapturingProxy(std::uint16_t serverPort)
        : m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}), m_serverPort(serverPort)
    {
        m_thread = std::jthread([this] { serve(); });
    }
    ~CapturingProxy()
    {
        asio::error_code ignored;
        m_acceptor.close(ignored);
    }

    netclient::ServerAddress address() const { return {"127.0.0.1", m_acceptor.local_endpoint().port()}; }
    std::string captured() const
    {
        const std::lock_guard lock(m_mutex);
        return m_captured;
    }

private:
    void serve()
    {
        asio::error_code error;
        asio::ip::tcp::socket client(m_io);
        m_acceptor.accept(client, error);
        if (error)
            return;
        asio::ip::tcp::socket server(m_io);
        server.connect({asio::ip::make_address("127.0.0.1"), m_serverPort}, error);
        if (error)
            return;
        // Declared after both sockets, so its destructor joins the server-to-client direction
        // before either socket goes.
        std::jthread back([&] { relay(server, client); });
        relay(client, server);
    }
    void relay(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to)
    {
        char buffer[4096];
        asio::error_code error;
        for (;;) {
            const std::size_t size = from.read_some(asio::buffer(buffer), error);
            if (error)
                break;
            {
                // Kept before it is passed on, so whatever a peer has received is already in the
                // capture.
                const std::lock_guard lock(m_mutex);
                m_captured.append(buffer, size);
            }
            asio::write(to, asio::buffer(buffer, size), error);
            if (error)
                break;
        }
        // Passes the end of the stream on while the other direction can still drain; that relay
        // ends when its own side closes.
        to.shutdown(asio::socket_base::shutdown_send, error);
    }

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_serverPort;
    mutable std::mutex m_mutex;
    std::string m_captured;
    // Last member, so it is destroyed, and thus joined, first, while the sockets' context, mutex
    // and buffer it uses still exist.
    std::jthread m_thread;
};

// Every form a key or verifier could take in bytes: the key's text in either case, its digits as
// bytes, and the verifier's stored and server keys raw and in base64.
std::vector<std::string> secretForms(const std::string& key, const auth::Verifier& verifier)
{
    std::vector<std::string> forms{key};
    std::string lower = key;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    forms.push_back(lower);
    std::string bytes;
    // Two hex digits make one byte: "01AB" gives 0x01 and 0xAB. An odd last digit is dropped, and
    // a pair that does not start with a hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < key.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(key.substr(i, 2), nullptr, 16)));
    forms.push_back(bytes);
    for (const auth::Digest& digest : {verifier.storedKey, verifier.serverKey}) {
        forms.emplace_back(digest.begin(), digest.end());
        forms.push_back(protocol::toBase64(digest));
    }
    return forms;
}

// The session runs inside TLS: a capture shows neither the login nor the lock's cells, and the
// server's log shows no key.
TEST(Secrets, NoKeyVerifierOrCellInASessionCaptureOrTheServerLog)
{
    TempStore temp;
    const std::string key(store::defaults::classicReadWriteKey);
    const std::string wrongKey = "0123456789ABCDEF";
    const auto verifier = store::LockStore(temp.path()).verifier(1, locks::KeyRole::ReadWrite);
    ASSERT_TRUE(verifier);

    ServerProcess server(temp.path());
    std::string capture;
    locks::Lock lock;
    {
        CapturingProxy proxy(server.port());
        netclient::LockClient client;
        client.connect(proxy.address());
        client.open(locks::Model::Classic);
        try {
            client.login(wrongKey);
            FAIL() << "a wrong key logged in";
        } catch (const netclient::NetError& error) {
            EXPECT_EQ(error.failure(), netclient::Failure::WrongKey);
            EXPECT_EQ(std::string(error.what()).find(wrongKey), std::string::npos) << error.what();
        }
        // Logs in on the same connection the wrong key was refused on, so one capture holds both
        // attempts.
        client.login(key);
        lock = client.read().lock;
        client.close();
        capture = proxy.captured();
    }
    // An empty or cut-off capture would pass every search below without proving anything.
    ASSERT_GT(capture.size(), 2000U) << "the capture missed the session";
    server.stop();

    const std::string log = server.log();
    auto forms = secretForms(key, *verifier);
    forms.push_back(wrongKey);
    for (const std::string& form : forms) {
        EXPECT_EQ(capture.find(form), std::string::npos) << "the capture holds a secret";
        EXPECT_EQ(log.find(form), std::string::npos) << "the server log holds a secret";
    }
    // Message words and cell values that would be readable without TLS. An empty cell would be
    // found at position 0 and fail, so the lock needs all three filled.
    for (const std::string& clear :
         {std::string("loggedIn"), std::string("proof"), std::string("dataPartition"), lock.serialNumber,
          lock.specialId, lock.dataPartition})
        EXPECT_EQ(capture.find(clear), std::string::npos) << "the capture shows \"" << clear << "\"";
}

} // namespace
} // namespace yelk::test
