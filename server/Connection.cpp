/*
 * Serves one client with two coroutines on the socket's executor. serve() reads bytes into the
 * parser, has each whole frame handled and sends the reply before taking the next; watch() sleeps
 * until the current deadline and then dismisses or closes. They share the deadline, the farewell,
 * the end reason and the socket without a lock, so the executor must not run them at the same
 * time. After each wait on a timer or a commit, serve()'s side must look again whether the other
 * has closed or dismissed the connection meanwhile.
 */
#include "server/Connection.h"

#include "server/TimeText.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <spdlog/spdlog.h>

#include <array>
#include <tuple>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace yelk::server {

namespace {

// Completes a wait with its error code as a value instead of throwing, so a cancelled read or
// timer is an ordinary result to test.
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

// Keep-alive probes go out only on a quiet connection, so TCP_USER_TIMEOUT covers the other case,
// sent data that is never acknowledged. no_delay lets small replies leave without waiting for
// earlier ones to be acknowledged.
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

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, asio::ip::address peerAddress, std::uint64_t id,
                       RequestHandler& handler, GroupCommit& writes, const ServerSettings& settings,
                       Metrics& metrics, UnseatedConnections& unseated,
                       std::function<void(std::uint64_t)> onEnd)
    : m_socket(std::move(socket)), m_watchdog(m_socket.get_executor()), m_holdTimer(m_socket.get_executor()),
      m_handler(handler), m_writes(writes), m_settings(settings), m_metrics(metrics), m_unseated(unseated),
      m_onEnd(std::move(onEnd)), m_peerAddress(std::move(peerAddress))
{
    m_session.id = id;
    m_session.peer = m_peerAddress.is_unspecified() ? "unknown" : m_peerAddress.to_string();
    m_session.connectedAt = std::chrono::system_clock::now();
}

// Needs the object to be owned by a shared_ptr already, as shared_from_this throws otherwise. Each
// coroutine holds its own reference, so the connection lives until both have ended. A refusal is
// only noted here; handleFrames() sends it.
void Connection::start(std::optional<std::string> refusal)
{
    watchForDeadPeer(m_socket);
    asio::error_code ignored;
    m_socket.non_blocking(true, ignored); // send() tries a reply at once before waiting on the client
    spdlog::info("session {}: connection from {}", m_session.id, m_session.peer);
    if (refusal)
        spdlog::warn("session {}: refused {}: {}", m_session.id, m_session.peer, *refusal);
    m_refusal = std::move(refusal);
    // updateDeadline() reads these times, and watch() needs the deadline it sets, so both come
    // before the coroutines are spawned.
    m_lastActivity = m_unseatedSince = Clock::now();
    updateDeadline();
    asio::co_spawn(
        m_socket.get_executor(), [self = shared_from_this()] { return self->serve(); }, asio::detached);
    asio::co_spawn(
        m_socket.get_executor(), [self = shared_from_this()] { return self->watch(); }, asio::detached);
}

// Wakes whatever is waiting: pending reads and writes end with an error, and the cancelled timers
// let watch() and a held request see that the socket is closed. serve() calls it again after
// watch() has; the second call changes nothing, as its errors are ignored.
void Connection::close()
{
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_watchdog.cancel();
    m_holdTimer.cancel();
}

// Does nothing for a connection already dismissed or closed. The session ends at once, before the
// client has taken the farewell, and serve() calls m_handler.end() again on its way out, so ending
// a session twice must be harmless.
void Connection::dismiss(const std::string& reason, const std::string& farewell)
{
    if (m_farewell || !m_socket.is_open())
        return;
    spdlog::info("session {}: ending: {}", m_session.id, reason);
    m_handler.end(m_session, reason);
    m_endReason = reason;
    // Set before the read and the hold are cancelled, because the coroutine they wake looks at
    // m_farewell to tell a dismissal from a failure.
    m_farewell = protocol::errorReply(protocol::ErrorCode::NoSeat, farewell);
    // The reader says farewell instead of waiting for the client; the farewell must be taken in time.
    m_stopReading.emit(asio::cancellation_type::total);
    m_holdTimer.cancel();
    setDeadline(Clock::now() + m_settings.transferDeadline, "the client did not take a reply");
}

asio::awaitable<void> Connection::serve()
{
    std::array<char, 4096> buffer;
    for (;;) {
        // The farewell goes out from here, between frames, and not from dismiss(): replies are
        // sent by this coroutine too, so two frames can never mix on the wire.
        if (m_farewell) {
            co_await send(*m_farewell);
            break;
        }
        const auto [error, received] = co_await m_socket.async_read_some(
            asio::buffer(buffer), asio::bind_cancellation_slot(m_stopReading.slot(), asTuple));
        // Tested before the error, since dismiss() ends the read with one; bytes that came with it
        // are dropped.
        if (m_farewell)
            continue;
        if (error) {
            // An aborted read comes from close(), whose caller may have given the reason already,
            // so it is not overwritten.
            if (error != asio::error::eof && error != asio::error::operation_aborted)
                m_endReason = error.message();
            break;
        }
        m_parser.feed({buffer.data(), received});
        if (!co_await handleFrames())
            break;
        // The frames may have changed the grant, and the bytes may have left a frame half read;
        // both move the deadline.
        updateDeadline();
    }
    m_handler.end(m_session);
    close();
    // A seated connection left m_unseated when it got its seat. m_wasSeated tells what m_unseated
    // was last told, not what the grant is now, so the address is taken out exactly once.
    if (!m_wasSeated)
        m_unseated.leave(m_peerAddress);
    spdlog::info("session {}: ended: {}", m_session.id, m_endReason);
    m_onEnd(m_session.id);
}

// Returns true when serve() should go on, to read more or to say farewell, and false when the
// connection must end. One read may bring several frames: with two and a half, two are answered
// here and the half waits in the parser.
asio::awaitable<bool> Connection::handleFrames()
{
    for (;;) {
        if (m_farewell)
            co_return true;
        std::optional<std::string> payload;
        // The text is carried out of the handler because co_await is not allowed inside a catch
        // block.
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
        m_lastActivity = Clock::now();
        // A refused address gets its answer to the first whole frame, and no request of its
        // reaches the handler. Until that frame comes, the login deadline limits the wait.
        if (m_refusal) {
            m_endReason = "refused: " + *m_refusal;
            co_await send(protocol::errorReply(protocol::ErrorCode::AccessDenied,
                                               "This lock server does not serve the address " +
                                                   m_session.peer + ": " + *m_refusal));
            co_return false;
        }
        auto response = m_handler.handle(m_session, *payload, m_lastActivity);
        if (response.hold > Clock::duration::zero()) {
            m_holdTimer.expires_after(response.hold);
            // Nothing more is read from this client during the hold. The wait's result is ignored,
            // as the timer may have run out or been cancelled; the two checks below tell which,
            // and only a connection still in service resumes.
            co_await m_holdTimer.async_wait(asTuple);
            if (!m_socket.is_open())
                co_return false;
            if (m_farewell)
                co_return true;
            response = m_handler.resume(m_session, Clock::now());
        }
        if (response.write) {
            // Answered once durable, with the writes of other sessions that came meanwhile.
            const store::CellWrite write = std::move(*response.write);
            const store::WriteResult result = co_await m_writes.write(write);
            if (!m_socket.is_open())
                co_return false;
            if (m_farewell)
                co_return true;
            response = m_handler.written(m_session, write, result);
        }
        if (response.reply) {
            if (!co_await send(*response.reply))
                co_return false;
            m_metrics.replySent(*response.reply);
        }
        // Comes after the send, so the client receives the last reply first. A response that
        // closes must carry a reply, as the end reason is read from it, for example "closed by the
        // server after bye".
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
    const protocol::Message refusal = protocol::errorReply(protocol::ErrorCode::Malformed, reason);
    if (co_await send(refusal))
        m_metrics.replySent(refusal);
}

// Returns false when the connection can no longer be used. A reply too large to encode is not such
// a case: the client gets a short error in its place and the session goes on.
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
    // A reply nearly always fits the socket's buffer at once; only one that must wait for the client
    // is given a deadline, so the common reply costs no timer changes.
    asio::error_code error;
    std::size_t sent = m_socket.write_some(asio::buffer(frame), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        // A full buffer is no failure: it counts as nothing sent and falls through to the wait
        // below.
        error = {};
        sent = 0;
    }
    if (!error && sent < frame.size()) {
        setDeadline(Clock::now() + m_settings.transferDeadline, "the client did not take a reply");
        std::tie(error, std::ignore) =
            co_await asio::async_write(m_socket, asio::buffer(frame) + sent, asTuple);
        updateDeadline();
    }
    if (error) {
        // Aborted means the watch closed the connection and already gave the reason.
        if (error != asio::error::operation_aborted)
            m_endReason = "sending failed: " + error.message();
        co_return false;
    }
    co_return true;
}

// Works out the nearest deadline from the grant, the last activity and the parser, so it must run
// after anything that changes them. It also keeps m_unseated in step, reporting only changes of
// seat; a new connection's address is expected to be counted there already.
void Connection::updateDeadline()
{
    const auto now = Clock::now();
    const bool seated = m_session.grant.has_value();
    if (seated && !m_wasSeated)
        m_unseated.leave(m_peerAddress);
    if (m_wasSeated && !seated) {
        m_unseatedSince = now;
        m_unseated.rejoin(m_peerAddress);
    }
    m_wasSeated = seated;
    // The clock starts when a frame is first seen incomplete, so a client sending it byte by byte
    // gains no time.
    if (m_parser.midFrame() && !m_wasMidFrame)
        m_frameStartedAt = now;
    m_wasMidFrame = m_parser.midFrame();

    // The furthest time means no limit, which is what a seated session has when the idle timeout
    // is zero.
    Clock::time_point deadline = Clock::time_point::max();
    const char* reason = "";
    bool idle = false;
    if (!seated) {
        deadline = m_unseatedSince + m_settings.loginDeadline;
        reason = "no login in time";
    } else if (m_settings.idleTimeout > Clock::duration::zero()) {
        deadline = m_lastActivity + m_settings.idleTimeout;
        idle = true;
    }
    // The sooner limit wins. With 30 s to log in and 10 s per frame, a frame begun at 5 s must be
    // whole by 15 s, but one begun at 25 s still ends at 30 s. idle is cleared because a stalled
    // frame closes the connection without a farewell.
    if (m_wasMidFrame && m_frameStartedAt + m_settings.transferDeadline < deadline) {
        deadline = m_frameStartedAt + m_settings.transferDeadline;
        reason = "a frame did not arrive whole in time";
        idle = false;
    }
    // Returns only here, so that the seat and frame records above stay right even after a
    // dismissal.
    if (m_farewell)
        return; // the farewell's own deadline stands
    setDeadline(deadline, reason, idle);
}

void Connection::setDeadline(Clock::time_point deadline, const char* reason, bool idle)
{
    m_deadlineReason = reason;
    m_deadlineIsIdle = idle;
    const bool sooner = deadline < m_deadline;
    // Stored before the cancel, so that the woken watch sleeps until the new deadline.
    m_deadline = deadline;
    // The watch wakes at the old deadline and sleeps on when it has moved later, so only a sooner
    // one needs to wake it now: activity, which only moves the deadline on, costs no timer change.
    if (sooner)
        m_watchdog.cancel();
}

asio::awaitable<void> Connection::watch()
{
    while (m_socket.is_open()) {
        // An idle session is told why it ends, so the loop does not stop here: dismiss() has set a
        // new deadline, and the watch now times the taking of the farewell.
        if (Clock::now() >= m_deadline && m_deadlineIsIdle) {
            const std::string idleFor = durationText(m_settings.idleTimeout);
            m_metrics.sessionDismissed(Metrics::Dismissal::Idle);
            dismiss("idle for " + idleFor,
                    "The session was idle for " + idleFor + ", so the server freed its seat: log in again");
        } else if (Clock::now() >= m_deadline) {
            m_endReason = m_deadlineReason;
            close();
            co_return;
        }
        m_watchdog.expires_at(m_deadline);
        // Whether the timer ran out or was cancelled does not matter, since the loop compares the
        // clock with m_deadline again.
        co_await m_watchdog.async_wait(asTuple);
    }
}

} // namespace yelk::server
