/*
 * Carries framed protocol messages to and from a lock server over TLS. open runs resolve, connect,
 * handshake and hello in that order under one deadline and turns their failures into NetError;
 * each step can also be called alone and then reports its outcome in a result object. After that,
 * send and receive exchange messages, and a failed transfer closes the link before it throws.
 * Connecting and the handshake run on the event loop, while frames are written and read directly
 * on the non-blocking socket. Bytes received gather in m_parser until a whole frame is there.
 */
#include "netclient/FramedLink.h"

#include "netclient/NetError.h"
#include "netclient/RunUntil.h"
#include "protocol/Reply.h"
#include "tls/ChannelBinding.h"
#include "tls/Contexts.h"
#include "tls/ServerIdentity.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <poll.h>

namespace yelk::netclient {

FramedLink::FramedLink() : m_tls(tls::clientContext()) {}

FramedLink::~FramedLink()
{
    close();
}

bool FramedLink::runUntil(const bool& done, Clock::time_point deadline)
{
    // Giving up means closing the socket, which cancels the operation pending on it. The
    // completion handlers in connect and handshake write to their callers' locals, so none may
    // still be pending once those functions return.
    return netclient::runUntil(m_io, done, deadline, [this] { close(); });
}

FramedLink::Resolved FramedLink::resolve(const ServerAddress& server, Clock::time_point deadline)
{
    using Failure = Resolved::Failure;
    // The former connection goes first, then m_server takes the name that later error texts print.
    close();
    m_server = server.text();
    Resolved resolved;
    // A host that is already an IP address needs no lookup and becomes the single endpoint.
    if (const auto address = asio::ip::make_address(server.host, resolved.error); !resolved.error) {
        resolved.literal = true;
        resolved.endpoints = {{address, server.port}};
        return resolved;
    }
    // The parse error only showed that the host is a name, so it is not kept as the outcome.
    resolved.error = {};

    asio::ip::tcp::resolver resolver(m_io);
    bool done = false;
    resolver.async_resolve(
        server.host, std::to_string(server.port),
        [&](const asio::error_code& result, const asio::ip::tcp::resolver::results_type& found) {
            resolved.error = result;
            for (const auto& entry : found)
                resolved.endpoints.push_back(entry.endpoint());
            done = true;
        });
    // A name lookup cannot be abandoned halfway: when the system resolver hangs, the wait lasts
    // as long as its own timeout.
    if (!netclient::runUntil(m_io, done, deadline, [&resolver] { resolver.cancel(); }))
        resolved.failure = Failure::TimedOut;
    else if (resolved.error || resolved.endpoints.empty())
        resolved.failure = Failure::NameNotFound;
    // A lookup can succeed and still find nothing. It then gets an error of its own, because open
    // prints the message of resolved.error.
    if (resolved.failure == Failure::NameNotFound && !resolved.error)
        resolved.error = asio::error::host_not_found;
    return resolved;
}

FramedLink::Connected FramedLink::connect(const std::vector<Endpoint>& endpoints, Clock::time_point deadline)
{
    using Failure = Connected::Failure;
    Connected connected;
    // Endpoints are tried in order until one connects. They share the deadline, so a slow one
    // leaves less time for the rest.
    for (const Endpoint& endpoint : endpoints) {
        close();
        // A fresh parser keeps bytes left over from an earlier connection from being read as part
        // of a reply on this one.
        m_parser = {};
        // A TLS stream carries the state of its session, so each attempt gets a new one.
        m_stream.emplace(m_io, m_tls);
        Connected::Attempt& attempt = connected.attempts.emplace_back();
        attempt.endpoint = endpoint;
        bool done = false;
        m_stream->next_layer().async_connect(endpoint, [&](const asio::error_code& result) {
            attempt.error = result;
            done = true;
        });
        // The shared deadline has passed, so the remaining endpoints are not tried.
        if (!runUntil(done, deadline)) {
            attempt.failure = Failure::TimedOut;
            return connected;
        }
        if (!attempt.error) {
            asio::error_code ignored;
            // Failing to turn off send coalescing costs only speed, so that error is dropped.
            // Failing to make the socket non-blocking goes into attempt.error and fails the
            // attempt.
            m_stream->next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
            // Replies are read without the event loop (receiveBefore), which must not block.
            m_stream->next_layer().non_blocking(true, attempt.error);
        }
        if (!attempt.error)
            return connected;
        close();
        attempt.failure =
            attempt.error == asio::error::connection_refused ? Failure::Refused : Failure::Failed;
    }
    // With no endpoints the loop adds nothing, yet open reads attempts.back(); this entry gives it
    // something to report.
    if (connected.attempts.empty())
        connected.attempts.push_back({{}, Failure::Failed, asio::error::host_not_found});
    return connected;
}

FramedLink::Handshaken FramedLink::handshake(Clock::time_point deadline)
{
    using Failure = Handshaken::Failure;
    Handshaken handshaken;
    // Without this test a call before connect would use a stream that is not there.
    if (!isOpen()) {
        handshaken.failure = Failure::Tls;
        handshaken.error = asio::error::not_connected;
        return handshaken;
    }
    bool done = false;
    m_stream->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& result) {
        handshaken.error = result;
        done = true;
    });
    if (!runUntil(done, deadline)) {
        handshaken.failure = Failure::TimedOut;
        return handshaken;
    }
    if (handshaken.error) {
        // Closing leaves handshaken.error alone, so the cause can still be classified below.
        close();
        handshaken.failure = Failure::Tls;
        handshaken.tls = tls::handshakeFailureOf(handshaken.error);
        return handshaken;
    }
    try {
        // Taken only now because the binding belongs to the finished TLS session. close clears it
        // along with the fingerprint, so neither outlives its connection.
        m_binding = tls::channelBinding(m_stream->native_handle());
    } catch (const std::runtime_error& failure) {
        close();
        handshaken.failure = Failure::Unusable;
        handshaken.reason = failure.what();
        return handshaken;
    }
    m_fingerprint = tls::peerFingerprint(m_stream->native_handle());
    handshaken.fingerprint = m_fingerprint;
    return handshaken;
}

FramedLink::Greeted FramedLink::hello(const protocol::Message& greeting, Clock::time_point deadline)
{
    using Failure = Greeted::Failure;
    Greeted greeted;
    // Whatever stops the greeting from being sent, timeout or error, is reported as NotTaken; the
    // description keeps the difference.
    Transfer transfer = transferFrame(protocol::encodeMessage(greeting), deadline);
    if (transfer.failure != Transfer::Failure::None) {
        close();
        greeted.failure = Failure::NotTaken;
        greeted.description = std::move(transfer.description);
        return greeted;
    }
    transfer = receiveFrame(deadline);
    protocol::Message reply;
    if (transfer.failure == Transfer::Failure::None) {
        try {
            reply = protocol::decodeMessage(transfer.payload);
        } catch (const protocol::ProtocolError& error) {
            // A payload that does not decode is recorded as a failed transfer, so the switch below
            // handles it together with the receiving errors.
            transfer = {Transfer::Failure::NotUnderstood, notUnderstood(error), {}};
        }
    }
    switch (transfer.failure) {
    case Transfer::Failure::None:
        break;
    case Transfer::Failure::TimedOut:
        greeted.failure = Failure::TimedOut;
        break;
    case Transfer::Failure::Closed:
    case Transfer::Failure::Failed:
        greeted.failure = Failure::Closed;
        break;
    case Transfer::Failure::NotUnderstood:
        greeted.failure = Failure::NotLockProtocol;
        break;
    }
    if (greeted.failure != Failure::None) {
        close();
        greeted.description = std::move(transfer.description);
        return greeted;
    }

    greeted.type = protocol::messageTypeOf(reply);
    if (greeted.type == protocol::Welcome::type) {
        // A welcome alone is not enough: the link stays open only if the server also speaks this
        // version.
        if (protocol::Welcome::parse(reply).speaksThisVersion())
            return greeted;
        greeted.failure = Failure::WelcomedOtherVersion;
        // As the server wrote them: diagnose shows what it said.
        greeted.versions = reply.value("protocol", protocol::Message());
        close();
        return greeted;
    }
    // Any reply other than a welcome ends the link. It is closed before the parse, so it is shut
    // even if the parse throws.
    close();
    const protocol::ErrorReply refusal = protocol::ErrorReply::parse(reply);
    greeted.message = refusal.message;
    if (refusal.code == protocol::ErrorCode::UnsupportedVersion) {
        greeted.failure = Failure::UnsupportedVersion;
        // A server that lists no versions gives an empty array here.
        greeted.versions = reply.value("supported", protocol::Message::array());
    } else if (refusal.code == protocol::ErrorCode::AccessDenied) {
        greeted.failure = Failure::AccessDenied;
    } else {
        greeted.failure = Failure::Refused;
    }
    return greeted;
}

void FramedLink::open(const ServerAddress& server, const protocol::Message& greeting,
                      Clock::time_point deadline)
{
    // The same deadline goes to all four steps, so it limits the whole opening and not each step.
    // If it is ten seconds away and the lookup takes four, six remain for the rest.
    const Resolved resolved = resolve(server, deadline);
    switch (resolved.failure) {
    case Resolved::Failure::None:
        break;
    case Resolved::Failure::TimedOut:
        throw NetError(Failure::Unreachable, "Looking up the lock server " + m_server + " took too long");
    case Resolved::Failure::NameNotFound:
        throw NetError(Failure::Unreachable,
                       "Cannot find the lock server " + m_server + ": " + resolved.error.message());
    }

    const Connected connected = connect(resolved.endpoints, deadline);
    switch (connected.failure()) {
    case Connected::Failure::None:
        break;
    case Connected::Failure::TimedOut:
        throw NetError(Failure::Unreachable, "The lock server " + m_server + " did not answer in time");
    case Connected::Failure::Refused:
    case Connected::Failure::Failed:
        // With several endpoints, the text shows only the error of the last one tried.
        throw NetError(Failure::Unreachable, "Cannot reach the lock server " + m_server + ": " +
                                                 connected.attempts.back().error.message());
    }

    const Handshaken handshaken = handshake(deadline);
    switch (handshaken.failure) {
    case Handshaken::Failure::None:
        break;
    case Handshaken::Failure::TimedOut:
        throw NetError(Failure::Unreachable,
                       "The lock server " + m_server + " did not finish the TLS handshake in time");
    case Handshaken::Failure::Tls:
        // A peer that does not speak TLS gets its own text, since the cure is an update and not a
        // network repair. Both count as Exchange: the server was reached, but no usable session
        // came of it.
        if (handshaken.tls == tls::HandshakeFailure::NoTls)
            throw NetError(Failure::Exchange, "The lock server " + m_server +
                                                  " is of another version: it does not speak TLS, "
                                                  "which this console needs (protocol " +
                                                  std::to_string(protocol::protocolVersion) +
                                                  "); update the lock server");
        throw NetError(Failure::Exchange, "No TLS session with the lock server " + m_server + ": " +
                                              tls::describeHandshakeFailure(handshaken.error));
    case Handshaken::Failure::Unusable:
        throw NetError(Failure::Exchange, "The TLS session with the lock server " + m_server +
                                              " is unusable: " + handshaken.reason);
    }

    const Greeted greeted = hello(greeting, deadline);
    const std::string where = " at " + m_server;
    switch (greeted.failure) {
    case Greeted::Failure::None:
        return;
    case Greeted::Failure::NotTaken:
    case Greeted::Failure::TimedOut:
    case Greeted::Failure::Closed:
    case Greeted::Failure::NotLockProtocol:
        throw NetError(Failure::Unreachable,
                       "No lock server answered the handshake" + where + ": " + greeted.description);
    case Greeted::Failure::WelcomedOtherVersion:
        throw NetError(Failure::Exchange,
                       "The lock server" + where + " welcomed this client with another protocol version");
    case Greeted::Failure::UnsupportedVersion:
        throw NetError(Failure::Exchange, "The lock server" + where + " is of another version: " +
                                              greeted.message.value_or(greeted.type));
    // Both refusals share the throw after the switch. If the server sent no message, the type of
    // its reply is shown instead.
    case Greeted::Failure::AccessDenied:
    case Greeted::Failure::Refused:
        break;
    }
    throw NetError(Failure::Unreachable, "The lock server" + where + " refused the handshake: " +
                                             greeted.message.value_or(greeted.type));
}

void FramedLink::send(const protocol::Message& message, Clock::time_point deadline)
{
    std::string frame;
    // On a closed link the frame stays empty and sendFrame reports the missing connection. A
    // message too large to frame throws before anything is written, so the link stays open for
    // further requests.
    if (isOpen()) {
        try {
            frame = protocol::encodeMessage(message);
        } catch (const protocol::FrameError& error) {
            throw NetError(Failure::InvalidData,
                           std::string("The request is too large to send: ") + error.what());
        }
    }
    sendFrame(frame, deadline);
}

void FramedLink::sendFrame(const std::string& frame, Clock::time_point deadline)
{
    // fail closes the link as well as throwing: after a failed write it is unknown how much of the
    // request the server has.
    if (const Transfer sent = transferFrame(frame, deadline); sent.failure != Transfer::Failure::None)
        fail(sent.description);
}

protocol::Message FramedLink::receive(Clock::time_point deadline)
{
    return decode(receivePayload(deadline));
}

std::string FramedLink::receivePayload(Clock::time_point deadline)
{
    Transfer received = receiveFrame(deadline);
    if (received.failure != Transfer::Failure::None)
        fail(received.description);
    // The move is spelled out because returning a member of a local object would copy it.
    return std::move(received.payload);
}

protocol::Message FramedLink::decode(std::string_view payload)
{
    try {
        return protocol::decodeMessage(payload);
    } catch (const protocol::ProtocolError& error) {
        // fail always throws, so no return is needed after it. The link is closed even though the
        // frame itself arrived whole.
        fail(notUnderstood(error));
    }
}

std::string FramedLink::notUnderstood(const std::runtime_error& error) const
{
    return "The lock server " + m_server + " sent something this client does not understand: " + error.what();
}

FramedLink::Transfer FramedLink::transferFrame(const std::string& frame, Clock::time_point deadline)
{
    using Failure = Transfer::Failure;
    if (!isOpen())
        return {Failure::Closed, "There is no connection to the lock server", {}};
    const auto notTaken = [&] {
        close();
        return Transfer{
            Failure::TimedOut, "The lock server " + m_server + " did not take the request in time", {}};
    };
    // The write below never waits, so this test is what makes an expired deadline count.
    if (Clock::now() >= deadline)
        return notTaken();
    // Written at once, without the event loop: a request goes out only once the reply to the one
    // before has come, so the socket has sent all it held and takes a request whole. Should it take
    // only part, TLS would be cut mid-record: the link is closed instead of left half-written.
    asio::error_code error;
    asio::write(*m_stream, asio::buffer(frame), error);
    // The socket's send buffer is full. Part of the frame may be out already, so notTaken closes
    // the link and the write is not retried.
    if (error == asio::error::would_block)
        return notTaken();
    // Here the link is left open; hello and sendFrame close it when they see the failure.
    if (error)
        return {
            Failure::Failed, "Sending to the lock server " + m_server + " failed: " + error.message(), {}};
    return {};
}

FramedLink::Transfer FramedLink::receiveFrame(Clock::time_point deadline)
{
    using Failure = Transfer::Failure;
    std::array<char, 4096> buffer;
    for (;;) {
        try {
            // The parser is asked before the socket, since one read can bring more than one frame.
            // In turn, a frame of 10000 bytes takes at least three reads into this buffer.
            if (auto payload = m_parser.next())
                return {Failure::None, {}, std::move(*payload)};
        } catch (const protocol::FrameError& error) {
            return {Failure::NotUnderstood, notUnderstood(error), {}};
        }
        if (!isOpen())
            return {Failure::Closed, "There is no connection to the lock server", {}};
        asio::error_code error;
        const auto received = receiveBefore(buffer, deadline, error);
        if (!received)
            return {Failure::TimedOut, "The lock server " + m_server + " did not answer in time", {}};
        // The first error is an orderly end of the TLS session, the second a connection dropped
        // without one. Both mean that the server has gone.
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
            return {Failure::Closed, "The lock server " + m_server + " closed the connection", {}};
        if (error)
            return {Failure::Failed,
                    "Receiving from the lock server " + m_server + " failed: " + error.message(),
                    {}};
        m_parser.feed({buffer.data(), *received});
    }
}

std::optional<std::size_t> FramedLink::receiveBefore(std::span<char> buffer, Clock::time_point deadline,
                                                     asio::error_code& error)
{
    // A reply is awaited in poll() and read at once: a turn of the event loop for it would cost more
    // than the rest of a short exchange.
    for (;;) {
        // Reading comes before waiting because TLS may already hold decrypted bytes, which poll
        // cannot see on the socket.
        const std::size_t received = m_stream->read_some(asio::buffer(buffer.data(), buffer.size()), error);
        if (error != asio::error::would_block)
            return received;
        // Rounding up turns 0.4 ms into 1. Rounded down it would be 0, and the wait would be given
        // up before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            close();
            return std::nullopt;
        }
        pollfd watched{m_stream->next_layer().native_handle(), POLLIN, 0};
        // poll takes an int, so a longer wait is cut to INT_MAX and the loop then waits again for
        // what is left.
        const int waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        // A signal or an expired wait is no error: the loop reads once more and works out the
        // remaining time afresh.
        if (::poll(&watched, 1, waitMs) < 0 && errno != EINTR) {
            error = asio::error_code(errno, asio::system_category());
            return 0;
        }
    }
}

bool FramedLink::peerHasSpoken()
{
    if (!isOpen())
        return true;
    // Bytes that TLS has already decrypted no longer make the socket readable, so they are asked
    // for separately.
    if (SSL_pending(m_stream->native_handle()) > 0)
        return true;
    pollfd watched{m_stream->next_layer().native_handle(), POLLIN, 0};
    // A timeout of zero makes this a look without waiting. A hang-up or a failing poll also gives
    // true, so false means an open link with nothing to read.
    return ::poll(&watched, 1, 0) != 0;
}

void FramedLink::close()
{
    // Cleared before the early return, so this happens even when no stream was ever made.
    m_binding.clear();
    m_fingerprint.clear();
    if (!m_stream)
        return;
    asio::error_code ignored;
    // Only the TCP connection is shut down, with no TLS closing message, so closing does not wait
    // for the peer. Errors are dropped because the socket may be closed already. m_parser is left
    // alone: a whole frame received earlier can still be taken.
    m_stream->next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream->next_layer().close(ignored);
}

void FramedLink::fail(const std::string& description)
{
    // Closing first means that whoever catches the error finds the link shut and must open it
    // again before the next request.
    close();
    throw NetError(Failure::Exchange, description);
}

} // namespace yelk::netclient
