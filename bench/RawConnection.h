#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include <cstdint>
#include <string>

namespace yelk::bench {

// The least a client can do on loopback inside TLS: a blocking connection, with the network client's
// TLS settings, that sends a request and reads a reply of known size.
class RawConnection
{
public:
    enum class Handshake
    {
        Now,
        Later, // by handshake(), to time it apart from the TCP connect
    };
    // Connects, and makes the TLS handshake unless told to wait.
    explicit RawConnection(std::uint16_t port, Handshake when = Handshake::Now);

    void handshake();
    void roundTrip(const std::string& request, std::size_t replyBytes);

private:
    asio::io_context m_io;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    std::string m_reply;
};

// The frame of a read request, and the payload size of the lock server's answer to it for the
// bench lock of a fresh store (measured once).
const std::string& readRequestFrame();
std::size_t lockReplySize();

} // namespace yelk::bench
