#pragma once

#include "protocol/FrameParser.h"
#include "protocol/RequestHandler.h"
#include "protocol/SessionState.h"
#include "server/ServerSettings.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace yelk::server {

// One client connection: reads frames, hands them to the request handler in order, writes the
// replies, and ends the session when the client leaves, breaks the protocol or misses a deadline.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    using Clock = protocol::RequestHandler::Clock;

    Connection(asio::ip::tcp::socket socket, std::uint64_t id, protocol::RequestHandler& handler,
               const ServerSettings& settings, std::function<void(std::uint64_t)> onEnd);

    void start();
    // Ends the connection; the session's seat is freed when its reader notices.
    void close();

private:
    asio::awaitable<void> serve();
    asio::awaitable<void> watch();
    // Handles every complete frame received so far; false once the connection is to end.
    asio::awaitable<bool> handleFrames();
    // Tells the client why its frame is refused; the connection then ends.
    asio::awaitable<void> refuseFrame(const std::string& reason);
    asio::awaitable<bool> send(const protocol::Message& message);
    void setDeadline(Clock::time_point deadline, const char* reason);
    void updateDeadline();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_watchdog;
    asio::steady_timer m_holdTimer;
    protocol::RequestHandler& m_handler;
    const ServerSettings& m_settings;
    std::function<void(std::uint64_t)> m_onEnd;
    protocol::FrameParser m_parser;
    protocol::SessionState m_session;

    Clock::time_point m_deadline = Clock::time_point::max();
    const char* m_deadlineReason = "";
    Clock::time_point m_unseatedSince;
    Clock::time_point m_frameStartedAt;
    bool m_wasSeated = false;
    bool m_wasMidFrame = false;
    std::string m_endReason = "connection closed by the client";
};

} // namespace yelk::server
