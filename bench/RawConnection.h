#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace yelk::bench {

// The least a client can do on loopback: a blocking TCP connection that sends a request and reads
// a reply of known size.
class RawConnection
{
public:
    explicit RawConnection(std::uint16_t port);

    void roundTrip(const std::string& request, std::size_t replyBytes);

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_reply;
};

// The frame of a read request, and the payload size of the lock server's answer to it for the
// bench lock of a fresh store (measured once).
const std::string& readRequestFrame();
std::size_t lockReplySize();

} // namespace yelk::bench
