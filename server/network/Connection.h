#pragma once

#include "protocol/FrameParser.h"
#include "server/network/Metrics.h"
#include "server/network/RequestBatch.h"
#include "server/network/UnseatedConnections.h"
#include "server/service/GroupCommit.h"
#include "server/service/RequestHandler.h"
#include "server/service/ServerSettings.h"
#include "server/service/SessionState.h"
#include "tls/ServerStream.h"

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace yelk::server {

// The buffers the connections of one thread share, so that an idle session holds none: a
// connection reads into them and encodes its replies there. One per thread that runs connections,
// owned by what runs them (the lock server, whose one thread runs them all), outliving them.
//
// What a connection puts in them is its own until it next suspends (co_await) and no longer: other
// connections run meanwhile and overwrite it, so nothing may read through a view into them after a
// suspension. Hence what arrived is fed to the connection's frame parser before anything waits, and
// a reply is sent at once from here, the part the client does not take at once copied into the
// connection's own buffer before it waits for the client.
class ConnectionScratch
{
public:
    ConnectionScratch() : m_received(16 * 1024) {}
    ConnectionScratch(const ConnectionScratch&) = delete;
    ConnectionScratch& operator=(const ConnectionScratch&) = delete;

    // Room for what arrived: a whole TLS record's payload.
    std::span<char> received() { return m_received; }
    // A reply being encoded; it keeps its room for the next one.
    std::string& reply() { return m_reply; }

private:
    std::vector<char> m_received;
    std::string m_reply;
};

// One client connection: makes the TLS handshake, reads frames, hands them to the request handler
// in order, writes the replies, and ends the session when the client leaves, breaks the protocol,
// misses a deadline, stays idle too long or is released by the operator. Between requests it holds
// no buffer and no coroutine: it reads into and encodes replies in its thread's ConnectionScratch,
// and waits for the client and for its deadline with plain handlers.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    using Clock = RequestHandler::Clock;

    // The connection is one of unseated's from the start, under peerAddress (without the IPv4-mapped
    // wrapping; unspecified when unknown), and tells it whenever it takes or loses a seat, and
    // when it ends.
    Connection(asio::ip::tcp::socket socket, asio::ssl::context& tls, asio::ip::address peerAddress,
               std::uint64_t id, RequestHandler& handler, RequestBatch& batch, GroupCommit& writes,
               const ServerSettings& settings, Metrics& metrics, UnseatedConnections& unseated,
               ConnectionScratch& scratch, std::function<void(std::uint64_t)> onEnd);

    // Starts serving. With a refusal, the client's first message is answered with accessDenied and
    // the connection closed: no request of it is handled.
    void start(std::optional<std::string> refusal = std::nullopt);
    // Ends the connection; the session's seat is freed when its reader notices. reason, when
    // given, is what the log says ended it, and why what the usage history does.
    void close(std::string reason = {}, SeatEnd why = SeatEnd::Closed);
    // Ends the session from the server's side: its seat is free at once, the client is told why
    // (its next call fails with noSeat) and the connection closes.
    void dismiss(SeatEnd why, const std::string& reason, const std::string& farewell);

    const SessionState& session() const { return m_session; }
    const asio::ip::address& peerAddress() const { return m_peerAddress; }
    // When the client's last request arrived (or it connected).
    Clock::time_point lastActivity() const { return m_lastActivity; }

private:
    asio::awaitable<void> serve();
    // Makes the TLS handshake; false when the connection is to end (a client without TLS is told
    // why in plain text).
    asio::awaitable<bool> startTls();
    asio::awaitable<void> refusePlainClient();
    // Receives bytes sent outside TLS (recv flags such as MSG_PEEK), waiting for the client while it
    // has sent none: their count, 0 once it closed, none when receiving failed.
    asio::awaitable<std::optional<std::size_t>> receivePlain(std::span<char> buffer, int flags);
    // Serves what the client has sent; then waits for more, or ends the session.
    asio::awaitable<void> serveArrived();
    // Handles the requests that have arrived; false once the connection is to end.
    asio::awaitable<bool> readRequests();
    void awaitRequests();
    // The session is over, however it ended.
    void finish();
    // Wakes at the deadline: ends the connection or dismisses the session when it has passed.
    void watch();
    void deadlineReached();
    // Handles every complete frame received so far; false once the connection is to end.
    asio::awaitable<bool> handleFrames();
    // Tells the client why its frame is refused; the connection then ends.
    asio::awaitable<void> refuseFrame(const std::string& reason);
    asio::awaitable<bool> send(const protocol::Message& message);
    // The frame carrying message, in the scratch buffer: valid until the connection next suspends.
    std::string_view encode(const protocol::Message& message);
    // Sends frame, at once or as the client takes it.
    asio::awaitable<bool> sendFrame(std::string_view frame);
    // Sends m_unsent as the client takes it; the error that ended it, if one did.
    asio::awaitable<asio::error_code> sendUnsent();
    void setDeadline(Clock::time_point deadline, const char* reason, bool idle = false);
    void updateDeadline();

    asio::ip::tcp::socket& socket() { return m_stream.socket(); }

    tls::ServerStream m_stream;
    asio::steady_timer m_watchdog;
    asio::steady_timer m_holdTimer;
    asio::cancellation_signal m_stopReading;
    RequestHandler& m_handler;
    RequestBatch& m_batch;
    GroupCommit& m_writes;
    const ServerSettings& m_settings;
    Metrics& m_metrics;
    UnseatedConnections& m_unseated;
    ConnectionScratch& m_scratch;
    std::function<void(std::uint64_t)> m_onEnd;
    protocol::FrameParser m_parser;
    std::string m_unsent; // the part of a reply the client has not taken yet
    SessionState m_session;
    asio::ip::address m_peerAddress;

    Clock::time_point m_deadline = Clock::time_point::max();
    const char* m_deadlineReason = "";
    bool m_deadlineIsIdle = false;
    Clock::time_point m_lastActivity;
    Clock::time_point m_unseatedSince;
    Clock::time_point m_frameStartedAt;
    // When bytes were last read: the arrival of the frames they completed, for the request times.
    Clock::time_point m_readAt;
    bool m_wasSeated = false;
    bool m_wasMidFrame = false;
    // A request handled since the connection last let the others have their turn: waiting for the
    // client, or queued behind them before its next read.
    bool m_handledSinceWait = false;
    std::optional<std::string> m_refusal;
    std::optional<protocol::Message> m_farewell; // set when the server ends the session
    std::string m_endReason = "connection closed by the client";
    SeatEnd m_endWhy = SeatEnd::Closed;
};

} // namespace yelk::server
