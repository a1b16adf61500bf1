#include "tls/ServerStream.h"
#include "tls/HandshakeFailure.h"

#include "tls/Contexts.h"

#include "NamedCase.h"
#include "TestIdentity.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>

#include <chrono>
#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace yelk::tls {
namespace {

using yelk::test::PrintTo;
using namespace std::chrono_literals;

// A TLS client driven by hand on a blocking socket: its records are sealed into memory and sent
// when, and in what pieces, the test says. Every receive gives up after 10 s.
class HandClient
{
public:
    HandClient(std::uint16_t port, asio::ssl::context context = clientContext())
        : m_context(std::move(context)), m_socket(m_io)
    {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        SSL* ssl = SSL_new(m_context.native_handle());
        m_ssl.reset(ssl);
        SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(ssl);
    }

    asio::ip::tcp::socket& socket() { return m_socket; }
    // False when the server refused it, or hung up.
    bool handshake()
    {
        for (;;) {
            const int result = SSL_do_handshake(m_ssl.get());
            sendRaw(sealed());
            if (result == 1)
                return true;
            if (SSL_get_error(m_ssl.get(), result) != SSL_ERROR_WANT_READ || !fill())
                return false;
        }
    }
    // The records carrying bytes, not sent.
    std::string seal(std::string_view bytes)
    {
        if (SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0)
            throw std::runtime_error("sealing failed");
        return sealed();
    }
    // The alert that ends TLS (close_notify), not sent.
    std::string sealClose()
    {
        SSL_shutdown(m_ssl.get());
        return sealed();
    }
    void sendRaw(std::string_view bytes)
    {
        if (!bytes.empty())
            asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()));
    }
    // size decrypted bytes; fewer when the server ended first.
    std::string receive(std::size_t size)
    {
        std::string received;
        char buffer[4096];
        while (received.size() < size) {
            std::size_t count = 0;
            if (SSL_read_ex(m_ssl.get(), buffer, std::min(sizeof buffer, size - received.size()), &count) ==
                1)
                received.append(buffer, count);
            else if (SSL_get_error(m_ssl.get(), 0) != SSL_ERROR_WANT_READ || !fill())
                break;
        }
        return received;
    }
    int negotiatedGroup() { return SSL_get_negotiated_group(m_ssl.get()); }
    void close()
    {
        asio::error_code ignored;
        m_socket.close(ignored);
    }

private:
    struct Free
    {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    std::string sealed()
    {
        BIO* out = SSL_get_wbio(m_ssl.get());
        std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(out)), '\0');
        if (!bytes.empty())
            BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }
    // Hands what arrives next to TLS; false once the server hung up or said nothing for 10 s.
    bool fill()
    {
        pollfd waiting{m_socket.native_handle(), POLLIN, 0};
        char buffer[4096];
        const ssize_t count = ::poll(&waiting, 1, 10'000) == 1
                                  ? ::recv(m_socket.native_handle(), buffer, sizeof buffer, 0)
                                  : -1;
        if (count <= 0)
            return false;
        BIO_write(SSL_get_rbio(m_ssl.get()), buffer, static_cast<int>(count));
        return true;
    }

    asio::io_context m_io;
    asio::ssl::context m_context;
    asio::ip::tcp::socket m_socket;
    std::unique_ptr<SSL, Free> m_ssl;
};

// The server's end of a loopback connection in a stream, driven on this thread, while the client
// plays its part on a thread of its own and hangs up when done.
class ServerStreamTest : public testing::Test
{
protected:
    using Server = std::function<asio::awaitable<void>(ServerStream&)>;
    using Client = std::function<void(HandClient&)>;

    void run(const Server& server, const Client& client, asio::ssl::context clientTls = clientContext(),
             const std::function<void(asio::ip::tcp::socket&)>& beforeTls = {})
    {
        HandClient peer(m_acceptor.local_endpoint().port(), std::move(clientTls));
        asio::ip::tcp::socket accepted = m_acceptor.accept();
        if (beforeTls)
            beforeTls(accepted);
        ServerStream stream(std::move(accepted), m_tls);
        std::exception_ptr clientFailure;
        std::jthread clientThread([&] {
            try {
                client(peer);
            } catch (...) {
                clientFailure = std::current_exception();
            }
            peer.close();
        });
        std::exception_ptr serverFailure;
        asio::co_spawn(m_io, server(stream), [&](std::exception_ptr failure) { serverFailure = failure; });
        m_io.run();
        clientThread.join();
        if (serverFailure)
            std::rethrow_exception(serverFailure);
        if (clientFailure)
            std::rethrow_exception(clientFailure);
    }

    static asio::awaitable<asio::error_code> waitReady(ServerStream& stream,
                                                       asio::cancellation_slot slot = {})
    {
        const auto [error] = co_await stream.asyncWait(
            asio::bind_cancellation_slot(slot, asio::experimental::as_tuple(asio::use_awaitable)));
        co_return error;
    }

    // Readiness left over from the handshake can end a wait at once, before what the test
    // posted to end it has run; waiting again gives that its turn.
    static asio::awaitable<asio::error_code> waitUntilAWaitFails(ServerStream& stream,
                                                                 asio::cancellation_slot slot = {})
    {
        asio::error_code error;
        for (int wait = 0; wait < 10 && !error; ++wait)
            error = co_await waitReady(stream, slot);
        co_return error;
    }

    // The next bytes the client sends, however they arrive; empty when it ended instead.
    static asio::awaitable<std::string> readArrived(ServerStream& stream, asio::error_code& error)
    {
        char buffer[16 * 1024];
        for (;;) {
            const std::size_t count = stream.readSome(buffer, error);
            if (error || count > 0)
                co_return std::string(buffer, count);
            error = co_await waitReady(stream);
            if (error)
                co_return std::string();
        }
    }

    static asio::awaitable<void> expectHandshake(ServerStream& stream)
    {
        const asio::error_code error = co_await stream.handshake();
        EXPECT_FALSE(error) << error.message();
    }

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor{m_io, {asio::ip::make_address("127.0.0.1"), 0}};
    asio::ssl::context m_tls = test::testServerContext();
};

TEST_F(ServerStreamTest, AReplyLargerThanTheSocketBuffersReachesASlowReaderWhole)
{
    std::string reply(512 * 1024, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<char>(i * 7 + i / 4096);
    int waits = 0;
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        // Offered again from a new copy each time, as a connection keeps the rest of its reply.
        std::string rest = reply;
        while (!rest.empty()) {
            asio::error_code error;
            rest = rest.substr(stream.writeSome(rest, error));
            EXPECT_FALSE(error) << error.message();
            if (error || rest.empty())
                break;
            ++waits;
            error = co_await waitReady(stream);
            if (error)
                break;
        }
    };
    const auto client = [&](HandClient& peer) {
        peer.socket().set_option(asio::socket_base::receive_buffer_size(16 * 1024));
        ASSERT_TRUE(peer.handshake());
        // Slow to start: the server meanwhile fills the socket buffers and has to wait.
        std::this_thread::sleep_for(50ms);
        const std::string received = peer.receive(reply.size());
        EXPECT_TRUE(received == reply) << "received " << received.size() << " bytes, not the reply";
    };
    const auto smallBuffers = [](asio::ip::tcp::socket& socket) {
        socket.set_option(asio::socket_base::send_buffer_size(4096));
    };
    run(server, client, clientContext(), smallBuffers);
    EXPECT_GT(waits, 0) << "the socket took the whole reply at once: nothing was tested";
}

// These tests run under an OpenSSL configuration that puts P-384 first (prefers-p384.cnf), as some
// machines' do: a client left to it exchanges keys over P-384, the network client over X25519.
TEST_F(ServerStreamTest, KeysAreExchangedOverX25519WhicheverCurveTheMachinePrefers)
{
    int negotiated = 0;
    const auto client = [&](HandClient& peer) {
        ASSERT_TRUE(peer.handshake());
        negotiated = peer.negotiatedGroup();
    };
    run(expectHandshake, client, asio::ssl::context(asio::ssl::context::tls_client));
    ASSERT_EQ(negotiated, NID_secp384r1) << OBJ_nid2sn(negotiated) << ": the configuration is not in force";
    m_io.restart();
    run(expectHandshake, client);
    EXPECT_EQ(negotiated, NID_X25519) << OBJ_nid2sn(negotiated);
}

TEST_F(ServerStreamTest, ARecordArrivingInTwoPartsIsReadOnceWhole)
{
    std::latch halfSeen(1);
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        char buffer[1024];
        asio::error_code error;
        while (!error && stream.readSome(buffer, error) == 0 && !stream.midRecord())
            error = co_await waitReady(stream);
        EXPECT_TRUE(stream.midRecord());
        halfSeen.count_down();
        const std::string request = co_await readArrived(stream, error);
        EXPECT_EQ(request, "a request in one record");
        EXPECT_FALSE(stream.midRecord());
    };
    const auto client = [&](HandClient& peer) {
        ASSERT_TRUE(peer.handshake());
        const std::string record = peer.seal("a request in one record");
        peer.sendRaw(record.substr(0, record.size() / 2));
        halfSeen.wait();
        peer.sendRaw(record.substr(record.size() / 2));
    };
    run(server, client);
}

TEST_F(ServerStreamTest, RecordsArrivingTogetherAreReadWithoutWaitingBetween)
{
    std::latch done(1);
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        asio::error_code error;
        std::string received = co_await readArrived(stream, error);
        // All of it has arrived by now: readSome gives it without another wait.
        char buffer[16 * 1024];
        while (std::size_t count = stream.readSome(buffer, error))
            received.append(buffer, count);
        EXPECT_FALSE(error) << error.message();
        EXPECT_TRUE(received == "first|" + std::string(20'000, 's') + "|third")
            << "received " << received.size() << " bytes, not the three records";
        done.count_down();
    };
    const auto client = [&](HandClient& peer) {
        ASSERT_TRUE(peer.handshake());
        std::string records = peer.seal("first|");
        records += peer.seal(std::string(20'000, 's'));
        records += peer.seal("|third");
        peer.sendRaw(records);
        done.wait();
    };
    run(server, client);
}

struct EndCase
{
    std::string name;
    std::function<void(HandClient&)> end;
    asio::error_code expected;
};

class StreamEndTest : public ServerStreamTest, public testing::WithParamInterface<EndCase>
{
};

TEST_P(StreamEndTest, ReadingTellsHowTheClientEnded)
{
    const EndCase& c = GetParam();
    asio::error_code ended;
    std::latch heard(1);
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        EXPECT_EQ(co_await readArrived(stream, ended), "last words");
        heard.count_down();
        ended = {};
        while (!ended) {
            char buffer[64];
            if (stream.readSome(buffer, ended) == 0 && !ended)
                ended = co_await waitReady(stream);
        }
    };
    run(server, [&](HandClient& peer) {
        ASSERT_TRUE(peer.handshake());
        peer.sendRaw(peer.seal("last words"));
        heard.wait();
        c.end(peer);
    });
    EXPECT_EQ(ended, c.expected) << ended.message();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEndTest,
    testing::Values(EndCase{"CloseNotify", [](HandClient& peer) { peer.sendRaw(peer.sealClose()); },
                            asio::error::eof},
                    EndCase{"HangUpWithoutClosingTls", [](HandClient& peer) { peer.close(); },
                            asio::ssl::error::stream_truncated},
                    EndCase{"Reset",
                            [](HandClient& peer) {
                                peer.socket().set_option(asio::socket_base::linger(true, 0));
                                peer.close();
                            },
                            asio::error::connection_reset}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

struct HandshakeCase
{
    std::string name;
    std::function<asio::ssl::context()> clientTls;
    std::function<void(HandClient&)> client;
    HandshakeFailure expected;
};

class HandshakeFailureTest : public ServerStreamTest, public testing::WithParamInterface<HandshakeCase>
{
};

TEST_P(HandshakeFailureTest, IsNamedAsTheOperatorReadsIt)
{
    const HandshakeCase& c = GetParam();
    asio::error_code error;
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        error = co_await stream.handshake();
    };
    run(server, c.client, c.clientTls());
    ASSERT_TRUE(error);
    EXPECT_EQ(handshakeFailureOf(error), c.expected) << describeHandshakeFailure(error);
}

asio::ssl::context tls12Client()
{
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
    return context;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HandshakeFailureTest,
    testing::Values(HandshakeCase{"PlainTextClient", clientContext,
                                  [](HandClient& peer) { peer.sendRaw("GET / HTTP/1.0\r\n\r\n"); },
                                  HandshakeFailure::NoTls},
                    HandshakeCase{
                        "ClosedDuringTheHandshake", clientContext,
                        [](HandClient& peer) { peer.sendRaw(std::string("\x16\x03\x01\x02\x00\x01", 6)); },
                        HandshakeFailure::Closed},
                    HandshakeCase{"OlderTlsVersion", tls12Client, [](HandClient& peer) { peer.handshake(); },
                                  HandshakeFailure::Failed}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

TEST_F(ServerStreamTest, CancelledWaitLeavesTheStreamToSayFarewell)
{
    // Outlives the server's coroutine, which the posted cancellation may otherwise reach after its end.
    asio::cancellation_signal stop;
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        char buffer[64];
        asio::error_code error;
        EXPECT_EQ(stream.readSome(buffer, error), 0U);
        asio::post(m_io, [&] { stop.emit(asio::cancellation_type::total); });
        EXPECT_EQ(co_await waitUntilAWaitFails(stream, stop.slot()), asio::error::operation_aborted);
        EXPECT_EQ(stream.writeSome(std::string_view("farewell"), error), 8U);
        EXPECT_FALSE(error) << error.message();
    };
    run(server, [](HandClient& peer) {
        ASSERT_TRUE(peer.handshake());
        EXPECT_EQ(peer.receive(8), "farewell");
    });
}

TEST_F(ServerStreamTest, WritingToAClientThatHasGoneFailsWithoutASignal)
{
    std::latch gone(1);
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        gone.wait();
        // The first sends may still be taken; the client's reset then fails the next.
        asio::error_code error;
        asio::steady_timer pause(m_io);
        for (int attempt = 0; attempt < 500 && !error; ++attempt) {
            if (stream.writeSome(std::string_view("anyone there?"), error) == 0 && !error)
                error = co_await waitReady(stream);
            pause.expires_after(10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        EXPECT_TRUE(error == asio::error::broken_pipe || error == asio::error::connection_reset)
            << error.message();
    };
    run(server, [&](HandClient& peer) {
        ASSERT_TRUE(peer.handshake());
        peer.close();
        gone.count_down();
    });
}

TEST_F(ServerStreamTest, OnceTheSocketIsClosedEveryOperationIsAborted)
{
    const auto server = [&](ServerStream& stream) -> asio::awaitable<void> {
        co_await expectHandshake(stream);
        // Closed while waiting, as the watch closes a connection past its deadline.
        asio::post(m_io, [&] { stream.socket().close(); });
        EXPECT_EQ(co_await waitUntilAWaitFails(stream), asio::error::operation_aborted);
        char buffer[64];
        asio::error_code error;
        EXPECT_EQ(stream.readSome(buffer, error), 0U);
        EXPECT_EQ(error, asio::error::operation_aborted);
        EXPECT_EQ(stream.writeSome(std::string_view("late"), error), 0U);
        EXPECT_EQ(error, asio::error::operation_aborted);
        EXPECT_EQ(co_await stream.handshake(), asio::error::operation_aborted);
    };
    run(server, [](HandClient& peer) { ASSERT_TRUE(peer.handshake()); });
}

} // namespace
} // namespace yelk::tls
