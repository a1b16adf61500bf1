#include "server/network/Connection.h"

#include "protocol/ScramExchange.h"
#include "server/network/AsTuple.h"
#include "server/service/TimeText.h"
#include "tls/ChannelBinding.h"
#include "tls/HandshakeFailure.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <span>
#include <string_view>
#include <sys/socket.h>
#include <tuple>

namespace yelk::server {

namespace {

// The first byte of a TLS connection: the content type of a handshake record.
constexpr unsigned char tlsHandshakeRecord = 0x16;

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

// After a receive without waiting found nothing: whether the client simply has not sent more yet.
// Asio's waits only wake for what arrives after them, so a connection looks before it waits.
bool nothingYet()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, asio::ssl::context& tls, asio::ip::address peerAddress,
                       std::uint64_t id, RequestHandler& handler, RequestBatch& batch, GroupCommit& writes,
                       const ServerSettings& settings, Metrics& metrics, UnseatedConnections& unseated,
                       ConnectionScratch& scratch, std::function<void(std::uint64_t)> onEnd)
    : m_stream(std::move(socket), tls), m_watchdog(m_stream.socket().get_executor()),
      m_holdTimer(m_stream.socket().get_executor()), m_handler(handler), m_batch(batch), m_writes(writes),
      m_settings(settings), m_metrics(metrics), m_unseated(unseated), m_scratch(scratch),
      m_onEnd(std::move(onEnd)), m_peerAddress(std::move(peerAddress))
{
    m_session.id = id;
    m_session.peer = m_peerAddress.is_unspecified() ? "unknown" : m_peerAddress.to_string();
    m_session.connectedAt = std::chrono::system_clock::now();
}

void Connection::start(std::optional<std::string> refusal)
{
    watchForDeadPeer(socket());
    spdlog::info("session {}: connection from {}", m_session.id, m_session.peer);
    if (refusal)
        spdlog::warn("session {}: refused {}: {}", m_session.id, m_session.peer, *refusal);
    m_refusal = std::move(refusal);
    m_lastActivity = m_unseatedSince = Clock::now();
    updateDeadline();
    // Watched first: serving may end the connection before it first waits, and its closing then
    // ends the watch too.
    watch();
    asio::co_spawn(
        socket().get_executor(), [self = shared_from_this()] { return self->serve(); }, asio::detached);
}

void Connection::close(std::string reason, SeatEnd why)
{
    if (!reason.empty() && socket().is_open()) {
        m_endReason = std::move(reason);
        m_endWhy = why;
    }
    asio::error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    m_watchdog.cancel();
    m_holdTimer.cancel();
}

void Connection::dismiss(SeatEnd why, const std::string& reason, const std::string& farewell)
{
    if (m_farewell || !socket().is_open())
        return;
    spdlog::info("session {}: ending: {}", m_session.id, reason);
    m_handler.end(m_session, reason, why);
    m_endReason = reason;
    m_endWhy = why;
    m_farewell = protocol::errorReply(protocol::ErrorCode::NoSeat, farewell);
    // The reader says farewell instead of waiting for the client; the farewell must be taken in time.
    m_stopReading.emit(asio::cancellation_type::total);
    m_holdTimer.cancel();
    setDeadline(Clock::now() + m_settings.transferDeadline, "the client did not take a reply");
}

asio::awaitable<void> Connection::serve()
{
    // (GCC 12 miscompiles a co_await in the condition of an if.)
    const bool secured = co_await startTls();
    if (secured)
        co_await serveArrived();
    else
        finish();
}

asio::awaitable<void> Connection::serveArrived()
{
    const bool open = co_await readRequests();
    if (open)
        awaitRequests();
    else
        finish();
}

void Connection::awaitRequests()
{
    // Part of a TLS record counts as part of a frame for the deadline.
    updateDeadline();
    m_handledSinceWait = false;
    m_stream.asyncWait(asio::bind_cancellation_slot(
        m_stopReading.slot(), [self = shared_from_this()](const asio::error_code& error) {
            // Cancelled for a farewell, which the reader says; else closed by the watch, which gave
            // the reason.
            if (error && !self->m_farewell) {
                self->finish();
                return;
            }
            asio::co_spawn(
                self->socket().get_executor(), [self] { return self->serveArrived(); }, asio::detached);
        }));
}

void Connection::finish()
{
    m_handler.end(m_session, "session ended", m_endWhy);
    close();
    if (!m_wasSeated)
        m_unseated.leave(m_session.id);
    spdlog::info("session {}: ended: {}", m_session.id, m_endReason);
    m_onEnd(m_session.id);
}

asio::awaitable<bool> Connection::readRequests()
{
    for (;;) {
        if (m_farewell) {
            co_await send(*m_farewell);
            co_return false;
        }
        std::span<char> buffer = m_scratch.received();
        asio::error_code error;
        const std::size_t received = m_stream.readSome(buffer, error);
        if (error) {
            // A client may hang up without ending TLS first (truncated): that is a close too.
            if (error != asio::error::eof && error != asio::error::operation_aborted &&
                error != asio::ssl::error::stream_truncated) {
                m_endReason = error.message();
                m_endWhy = SeatEnd::DeadPeer;
            }
            co_return false;
        }
        if (received == 0)
            co_return true; // all that has arrived is handled
        m_readAt = Clock::now();
        m_parser.feed({buffer.data(), received});
        co_await m_batch.join();
        if (!co_await handleFrames())
            co_return false;
        // The requests just handled move the deadline on, though the connection may not wait
        // before the next.
        updateDeadline();
        if (m_stream.midRecord())
            continue;
        // The client sends its next request once it has the reply. Under load that request has
        // often come by the time the other connections ready now have been served: a read then
        // takes it for what arming the wait would cost (arming asks the socket too), and saves the
        // wait's turn of the event loop. Otherwise the read finds nothing and the wait is armed.
        co_await asio::post(socket().get_executor(), asio::use_awaitable);
        m_handledSinceWait = false;
    }
}

asio::awaitable<bool> Connection::startTls()
{
    // A client of the first protocol version sends its hello in plain text, where TLS begins with a
    // handshake record: tell it apart before the handshake would fail it without a word.
    char first = 0;
    const auto peeked = co_await receivePlain({&first, 1}, MSG_PEEK);
    if (peeked.value_or(0) == 0)
        co_return false;
    if (static_cast<unsigned char>(first) != tlsHandshakeRecord) {
        co_await refusePlainClient();
        co_return false;
    }
    // Like the login, the handshake must be over within the time a connection may stay unseated.
    const asio::error_code error = co_await m_stream.handshake();
    if (error) {
        if (error != asio::error::operation_aborted)
            m_endReason = tls::describeHandshakeFailure(error);
        co_return false;
    }
    try {
        m_session.channelBinding =
            protocol::channelBindingText(tls::channelBinding(m_stream.native_handle()));
    } catch (const std::runtime_error& failure) {
        m_endReason = failure.what();
        co_return false;
    }
    co_return true;
}

asio::awaitable<std::optional<std::size_t>> Connection::receivePlain(std::span<char> buffer, int flags)
{
    for (;;) {
        const ssize_t received =
            ::recv(socket().native_handle(), buffer.data(), buffer.size(), flags | MSG_DONTWAIT);
        if (received >= 0)
            co_return static_cast<std::size_t>(received);
        if (!nothingYet())
            co_return std::nullopt;
        auto [waited] = co_await socket().async_wait(asio::ip::tcp::socket::wait_read, asTuple);
        if (waited)
            co_return std::nullopt;
    }
}

asio::awaitable<void> Connection::refusePlainClient()
{
    for (;;) {
        std::optional<std::string> payload;
        try {
            payload = m_parser.next();
        } catch (const protocol::FrameError&) {
            break; // refused all the same
        }
        if (payload)
            break;
        std::span<char> buffer = m_scratch.received();
        const auto received = co_await receivePlain(buffer, 0);
        if (received.value_or(0) == 0)
            co_return;
        m_parser.feed({buffer.data(), *received});
    }
    spdlog::warn("session {}: {} speaks an older protocol without TLS", m_session.id, m_session.peer);
    m_endReason = "refused: a client of an older protocol version, without TLS";
    protocol::Message refusal = protocol::errorReply(
        protocol::ErrorCode::UnsupportedVersion,
        "This lock server speaks protocol version " + std::to_string(protocol::protocolVersion) +
            ", inside TLS; the client speaks an older version without TLS: update the client's lock "
            "components");
    refusal["supported"] = {protocol::protocolVersion};
    const std::string frame = protocol::encodeMessage(refusal);
    co_await asio::async_write(socket(), asio::buffer(frame), asTuple);
    m_metrics.replySent(refusal);
}

asio::awaitable<bool> Connection::handleFrames()
{
    for (;;) {
        if (m_farewell)
            co_return true;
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
        if (m_handledSinceWait) {
            // Reading and replying go on without waiting while the client keeps sending: another
            // request of the same run waits for the other connections' turn.
            co_await asio::post(socket().get_executor(), asio::use_awaitable);
            if (!socket().is_open())
                co_return false;
            if (m_farewell)
                co_return true;
        }
        m_handledSinceWait = true;
        m_lastActivity = Clock::now();
        if (m_refusal) {
            m_endReason = "refused: " + *m_refusal;
            co_await send(protocol::errorReply(protocol::ErrorCode::AccessDenied,
                                               "This lock server does not serve the address " +
                                                   m_session.peer + ": " + *m_refusal));
            co_return false;
        }
        auto response = m_handler.handle(m_session, *payload, m_lastActivity);
        const protocol::RequestKind kind = response.request;
        if (response.hold > Clock::duration::zero()) {
            m_holdTimer.expires_after(response.hold);
            co_await m_holdTimer.async_wait(asTuple);
            if (!socket().is_open())
                co_return false;
            if (m_farewell)
                co_return true;
            co_await m_batch.join();
            response = m_handler.resume(m_session, Clock::now());
        }
        if (response.write) {
            // Answered once durable, with the writes of other sessions that came meanwhile.
            const store::CellWrite write = std::move(*response.write);
            const store::WriteResult result = co_await m_writes.write(write, m_session.id);
            if (!socket().is_open())
                co_return false;
            if (m_farewell)
                co_return true;
            response = m_handler.written(m_session, write, result);
        }
        if (!response.frame.empty() || response.reply) {
            const std::string_view frame = response.frame.empty() ? encode(*response.reply) : response.frame;
            m_metrics.requestServed(kind, Clock::now() - m_readAt);
            if (!co_await sendFrame(frame))
                co_return false;
            if (response.frame.empty())
                m_metrics.replySent(*response.reply);
            else
                m_metrics.frameSent(kind);
        }
        if (response.close) {
            m_endReason =
                "closed by the server after " + std::string(protocol::messageTypeOf(*response.reply));
            m_endWhy = SeatEnd::Other;
            co_return false;
        }
    }
}

asio::awaitable<void> Connection::refuseFrame(const std::string& reason)
{
    spdlog::warn("session {}: bad frame from {}: {}", m_session.id, m_session.peer, reason);
    m_endReason = "bad frame";
    m_endWhy = SeatEnd::Other;
    const protocol::Message refusal = protocol::errorReply(protocol::ErrorCode::Malformed, reason);
    if (co_await send(refusal))
        m_metrics.replySent(refusal);
}

asio::awaitable<bool> Connection::send(const protocol::Message& message)
{
    co_return co_await sendFrame(encode(message));
}

std::string_view Connection::encode(const protocol::Message& message)
{
    std::string& frame = m_scratch.reply();
    frame.clear();
    try {
        protocol::appendMessage(frame, message);
    } catch (const protocol::FrameError& error) {
        spdlog::error("session {}: reply not sent: {}", m_session.id, error.what());
        protocol::appendMessage(
            frame, protocol::errorReply(protocol::ErrorCode::ServerFailed, "The reply is too large to send"));
    }
    return frame;
}

asio::awaitable<bool> Connection::sendFrame(std::string_view frame)
{
    asio::error_code error;
    const std::size_t taken = m_stream.writeSome(frame, error);
    if (!error && taken < frame.size()) {
        // The client does not take the whole reply now: keep the rest, and give the client until
        // the transfer deadline to take it. (A reply taken at once, the usual case, leaves the
        // deadline alone.)
        m_unsent.assign(frame.substr(taken));
        setDeadline(Clock::now() + m_settings.transferDeadline, "the client did not take a reply");
        error = co_await sendUnsent();
        std::string().swap(m_unsent);
        updateDeadline();
    }
    if (error) {
        // Aborted means the watch closed the connection and already gave the reason.
        if (error != asio::error::operation_aborted) {
            m_endReason = "sending failed: " + error.message();
            m_endWhy = SeatEnd::DeadPeer;
        }
        co_return false;
    }
    co_return true;
}

asio::awaitable<asio::error_code> Connection::sendUnsent()
{
    for (std::size_t sent = 0; sent < m_unsent.size();) {
        const auto [waited] = co_await m_stream.asyncWait(asTuple);
        if (waited)
            co_return waited;
        asio::error_code error;
        sent += m_stream.writeSome(std::string_view(m_unsent).substr(sent), error);
        if (error)
            co_return error;
    }
    co_return asio::error_code();
}

void Connection::updateDeadline()
{
    const auto now = Clock::now();
    const bool seated = m_session.grant.has_value();
    if (seated && !m_wasSeated)
        m_unseated.leave(m_session.id);
    if (m_wasSeated && !seated) {
        m_unseatedSince = now;
        m_unseated.rejoin(m_peerAddress, m_session.id);
    }
    m_wasSeated = seated;
    const bool midFrame = m_parser.midFrame() || m_stream.midRecord();
    if (midFrame && !m_wasMidFrame)
        m_frameStartedAt = now;
    m_wasMidFrame = midFrame;

    Clock::time_point deadline = Clock::time_point::max();
    const char* reason = "";
    bool idle = false;
    m_session.loginDeadline.reset();
    if (!seated) {
        deadline = m_unseatedSince + m_settings.loginDeadline;
        reason = "no login in time";
        m_session.loginDeadline = deadline;
    } else if (m_settings.idleTimeout > Clock::duration::zero()) {
        deadline = m_lastActivity + m_settings.idleTimeout;
        idle = true;
    }
    if (m_wasMidFrame && m_frameStartedAt + m_settings.transferDeadline < deadline) {
        deadline = m_frameStartedAt + m_settings.transferDeadline;
        reason = "a frame did not arrive whole in time";
        idle = false;
    }
    if (m_farewell)
        return; // the farewell's own deadline stands
    setDeadline(deadline, reason, idle);
}

void Connection::setDeadline(Clock::time_point deadline, const char* reason, bool idle)
{
    m_deadlineReason = reason;
    m_deadlineIsIdle = idle;
    const bool sooner = deadline < m_deadline;
    m_deadline = deadline;
    // The watch wakes at the old deadline and sleeps on when it has moved later, so only a sooner
    // one needs to wake it now: activity, which only moves the deadline on, costs no timer change.
    if (sooner)
        m_watchdog.cancel();
}

void Connection::watch()
{
    m_watchdog.expires_at(m_deadline);
    m_watchdog.async_wait([self = shared_from_this()](const asio::error_code&) { self->deadlineReached(); });
}

void Connection::deadlineReached()
{
    if (!socket().is_open())
        return;
    if (Clock::now() >= m_deadline && m_deadlineIsIdle) {
        const std::string idleFor = durationText(m_settings.idleTimeout);
        m_metrics.sessionDismissed(Metrics::Dismissal::Idle);
        dismiss(SeatEnd::Idle, "idle for " + idleFor,
                "The session was idle for " + idleFor + ", so the server freed its seat: log in again");
    } else if (Clock::now() >= m_deadline) {
        m_endReason = m_deadlineReason;
        m_endWhy = SeatEnd::Other;
        close();
        return;
    }
    watch();
}

} // namespace yelk::server
