#pragma once

#include "protocol/Message.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yelk::test {

// A connection to the lock server that sends whatever a test wants inside TLS (or, as a client of
// the first protocol version, in plain text), from a loopback address of its choosing; every
// receive gives up after 10 s so a server that stops answering fails the test.
class RawPeer
{
public:
    enum class Transport
    {
        Tls,
        PlainText,
    };
    explicit RawPeer(std::uint16_t port, const std::string& from = "127.0.0.1",
                     Transport transport = Transport::Tls);

    // Whether the TLS handshake (none in plain text) succeeded.
    bool connected() const { return m_connected; }
    void sendBytes(std::string_view bytes);
    // Bytes as they are, beneath TLS: such as part of a TLS record.
    void sendRaw(std::string_view bytes);
    void send(const protocol::Message& message);
    // The next message; none when the server closed the connection or did not answer in time.
    std::optional<protocol::Message> receive();
    // Hello, open of the classic lock and a login with key: the server's last reply.
    std::optional<protocol::Message> login(std::string_view key);
    // The same up to sending the proof, without waiting for the answer: whether the server
    // answered until then.
    bool sendLogin(std::string_view key);

private:
    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    Transport m_transport;
    bool m_connected = false;
    std::string m_received;
    std::optional<protocol::Message> m_lastReply; // the reply that ended sendLogin() early
};

// Sends request, one line as it is, to a lock server's admin socket; the reply, or none when the
// server closed the connection without one.
std::optional<protocol::Message> adminRequest(const std::filesystem::path& socket, std::string_view request);

} // namespace yelk::test
