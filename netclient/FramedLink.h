#pragma once

#include "netclient/ServerAddress.h"
#include "protocol/FrameParser.h"
#include "protocol/Message.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yelk::netclient {

// A blocking framed connection to a lock server inside TLS, in which every operation ends by a
// deadline: the asynchronous operation is started and the private io_context run until it
// completes or the deadline passes, and then the socket is closed.
class FramedLink
{
public:
    using Clock = std::chrono::steady_clock;

    FramedLink();
    ~FramedLink();
    FramedLink(const FramedLink&) = delete;
    FramedLink& operator=(const FramedLink&) = delete;

    // Connects and makes the TLS handshake. Throws NetError: Unreachable, or Exchange when the
    // other end does not speak TLS 1.3 (such as a lock server of an older version).
    void connect(const ServerAddress& server, Clock::time_point deadline);
    // Each throws NetError (Exchange) and leaves the link closed.
    void send(const protocol::Message& message, Clock::time_point deadline);
    protocol::Message receive(Clock::time_point deadline);

    bool isOpen() const { return m_stream && m_stream->lowest_layer().is_open(); }
    // The TLS session's channel binding (tls-exporter) and the SHA-256 fingerprint of the
    // certificate the server showed, while connected.
    const std::vector<std::uint8_t>& channelBinding() const { return m_binding; }
    const std::string& serverFingerprint() const { return m_fingerprint; }
    // Whether the server has closed the connection or sent something unasked; between exchanges
    // it sends nothing else.
    bool peerHasSpoken();
    void close();

private:
    // Runs the io_context until done is set or the deadline passes; on the deadline, closes the
    // socket and returns false.
    bool runUntil(const bool& done, Clock::time_point deadline);
    std::vector<asio::ip::tcp::endpoint> resolve(const ServerAddress& server, Clock::time_point deadline);
    void handshake(Clock::time_point deadline);
    [[noreturn]] void fail(const std::string& description);

    asio::io_context m_io;
    asio::ssl::context m_tls;
    // A TLS stream serves one connection: each connect makes a new one.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> m_stream;
    std::vector<std::uint8_t> m_binding;
    std::string m_fingerprint;
    protocol::FrameParser m_parser;
    std::string m_server; // for messages
};

} // namespace yelk::netclient
