#pragma once

#include "protocol/Message.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace yelk::test {

// A stand-in lock server on loopback that answers each request with whatever its script returns:
// a payload to frame and send, or nothing to stay silent. Runs on its own thread until destroyed.
class ScriptedServer
{
public:
    using Script = std::function<std::optional<std::string>(const protocol::Message& request)>;
    enum class Transport
    {
        Tls,
        // As a server of the first protocol version: frames in plain text, and bytes that are not a
        // frame (such as a TLS handshake) answered with malformed before it closes.
        PlainText,
    };

    explicit ScriptedServer(Script script, Transport transport = Transport::Tls);
    ~ScriptedServer();

    std::uint16_t port() const { return m_port; }

private:
    void accept();

    Script m_script;
    Transport m_transport;
    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_port;
    std::thread m_thread;
};

} // namespace yelk::test
