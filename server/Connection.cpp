#include "server/Connection.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <spdlog/spdlog.h>

#include <array>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace yelk::server {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A dead peer is noticed within 10 s of silence plus 3 unanswered probes 5 s apart; unacknowledged
// replies give up after the same 25 s. So a crashed client's seat is free within 30 s.
constexpr int keepAliveIdleSeconds = 10;
constexpr int keepAliveIntervalSeconds = 5;
constexpr int keepAliveProbes = 3;
constexpr unsigned userTimeoutMs = (keepAliveIdleSeconds + keepAliveIntervalSeconds * keepAliveProbes) * 1000;

void setOption(asio::ip::tcp::socket& socket, int level, int name, auto value)
{
    // Best effort: a socket that refuses an option is still served, only less watched.
    ::setsockopt(socket.native_handle(), level, name, &value, sizeof value);
}

void watchForDeadPeer(asio::ip::tcp::socket& socket)
{
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, keepAliveIdleSeconds);
    setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, keepAliveIntervalSeconds);
    setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, keepAliveProbes);
    setOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, userTimeoutMs);
}

std::string peerAddress(const asio::ip::tcp::socket& socket)
{
    asio::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error)
        return "unknown";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::uint64_t id, protocol::RequestHandler& handler,
                       const ServerSettings& settings, std::function<void(std::uint64_t)> onEnd)
    : m_socket(std::move(socket)), m_watchdog(m_socket.get_executor()), m_holdTimer(m_socket.get_executor()),
      m_handler(handler), m_settings(settings), m_onEnd(std::move(onEnd))
{
    m_session.id = id;
    m_session.peer = peerAddress(m_socket);
}

void Connection::start()
{
    watchForDeadPeer(m_socket);
    spdlog::info("session {}: connection from {}", m_session.id, m_session.peer);
    m_unseatedSince = Clock::now();
    updateDeadline();
    asio::co_spawn(
        m_socket.get_executor(), [self = shared_from_this()] { return self->serve(); }, asio::detached);
    asio::co_spawn(
        m_socket.get_executor(), [self = shared_from_this()] { return self->watch(); }, asio::detached);
}

void Connection::close()
{
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_watchdog.cancel();
    m_holdTimer.cancel();
}

asio::awaitable<void> Connection::serve()
{
    std::array<char, 4096> buffer;
    for (;;) {
        const auto [error, received] = co_await m_socket.async_read_some(asio::buffer(buffer), asTuple);
        if (error) {
            if (error != asio::error::eof && error != asio::error::operation_aborted)
                m_endReason = error.message();
            break;
        }
        m_parser.feed({buffer.data(), received});
        if (!co_await handleFrames())
            break;
        updateDeadline();
    }
    m_handler.end(m_session);
    close();
    spdlog::info("session {}: ended: {}", m_session.id, m_endReason);
    m_onEnd(m_session.id);
}

asio::awaitable<bool> Connection::handleFrames()
{
    for (;;) {
        std::optional<std::string> payload;
        std::optional<std::string> frameError;
        try {
            payload = m_parser.next();
        } catch (const protocol::FrameError& error) {
            frameError = error.what();
        }
        if (frameError) {
            co_await refuseFrame(*frameError);
            co_return false;
        }
        if (!payload)
            co_return true;
        auto response = m_handler.handle(m_session, *payload, Clock::now());
        if (response.hold > Clock::duration::zero()) {
            m_holdTimer.expires_after(response.hold);
            co_await m_holdTimer.async_wait(asTuple);
            if (!m_socket.is_open())
                co_return false;
            response = m_handler.resume(m_session, Clock::now());
        }
        if (response.reply && !co_await send(*response.reply))
            co_return false;
        if (response.close) {
            m_endReason =
                "closed by the server after " + std::string(protocol::messageTypeOf(*response.reply));
            co_return false;
        }
    }
}

asio::awaitable<void> Connection::refuseFrame(const std::string& reason)
{
    spdlog::warn("session {}: bad frame from {}: {}", m_session.id, m_session.peer, reason);
    m_endReason = "bad frame";
    co_await send(protocol::errorReply(protocol::ErrorCode::Malformed, reason));
}

asio::awaitable<bool> Connection::send(const protocol::Message& message)
{
    std::string frame;
    try {
        frame = protocol::encodeMessage(message);
    } catch (const protocol::FrameError& error) {
        spdlog::error("session {}: reply not sent: {}", m_session.id, error.what());
        frame = protocol::encodeMessage(
            protocol::errorReply(protocol::ErrorCode::ServerFailed, "The reply is too large to send"));
    }
    setDeadline(Clock::now() + m_settings.transferDeadline, "the client did not take a reply");
    const auto [error, written] = co_await asio::async_write(m_socket, asio::buffer(frame), asTuple);
    if (error) {
        m_endReason = "sending failed: " + error.message();
        co_return false;
    }
    updateDeadline();
    co_return true;
}

void Connection::updateDeadline()
{
    const auto now = Clock::now();
    const bool seated = m_session.grant.has_value();
    if (m_wasSeated && !seated)
        m_unseatedSince = now;
    m_wasSeated = seated;
    if (m_parser.midFrame() && !m_wasMidFrame)
        m_frameStartedAt = now;
    m_wasMidFrame = m_parser.midFrame();

    Clock::time_point deadline = Clock::time_point::max();
    const char* reason = "";
    if (!seated) {
        deadline = m_unseatedSince + m_settings.loginDeadline;
        reason = "no login in time";
    }
    if (m_wasMidFrame && m_frameStartedAt + m_settings.transferDeadline < deadline) {
        deadline = m_frameStartedAt + m_settings.transferDeadline;
        reason = "a frame did not arrive whole in time";
    }
    setDeadline(deadline, reason);
}

void Connection::setDeadline(Clock::time_point deadline, const char* reason)
{
    m_deadlineReason = reason;
    if (deadline == m_deadline)
        return;
    m_deadline = deadline;
    m_watchdog.cancel();
}

asio::awaitable<void> Connection::watch()
{
    while (m_socket.is_open()) {
        if (Clock::now() >= m_deadline) {
            m_endReason = m_deadlineReason;
            close();
            co_return;
        }
        m_watchdog.expires_at(m_deadline);
        co_await m_watchdog.async_wait(asTuple);
    }
}

} // namespace yelk::server
