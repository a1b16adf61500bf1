#pragma once

#include "netclient/ServerAddress.h"
#include "protocol/FrameParser.h"
#include "protocol/Message.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace yelk::netclient {

// A blocking framed connection to a lock server in which every operation ends by a deadline: the
// asynchronous operation is started and the private io_context run until it completes or the
// deadline passes, and then the socket is closed.
class FramedLink
{
public:
    using Clock = std::chrono::steady_clock;

    FramedLink();
    ~FramedLink();
    FramedLink(const FramedLink&) = delete;
    FramedLink& operator=(const FramedLink&) = delete;

    // Throws NetError (Unreachable).
    void connect(const ServerAddress& server, Clock::time_point deadline);
    // Each throws NetError (Exchange) and leaves the link closed.
    void send(const protocol::Message& message, Clock::time_point deadline);
    protocol::Message receive(Clock::time_point deadline);

    bool isOpen() const { return m_socket.is_open(); }
    // Whether the server has closed the connection or sent something unasked; between exchanges
    // it sends nothing else.
    bool peerHasSpoken();
    void close();

private:
    // Runs the io_context until done is set or the deadline passes; on the deadline, closes the
    // socket and returns false.
    bool runUntil(const bool& done, Clock::time_point deadline);
    std::vector<asio::ip::tcp::endpoint> resolve(const ServerAddress& server, Clock::time_point deadline);
    [[noreturn]] void fail(const std::string& description);

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    protocol::FrameParser m_parser;
    std::string m_server; // for messages
};

} // namespace yelk::netclient
