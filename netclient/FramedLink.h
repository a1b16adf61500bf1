#pragma once

#include "netclient/ServerAddress.h"
#include "protocol/FrameParser.h"
#include "protocol/Message.h"
#include "tls/HandshakeFailure.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::netclient {

// A blocking framed connection to a lock server inside TLS, in which every operation ends by a
// deadline: the asynchronous operation is started and the private io_context run until it
// completes or the deadline passes, and then the socket is closed.
//
// A link is made in four steps, each returning what it found rather than throwing, so that a
// client and "yelk-lockserver diagnose" go the same way and only word the outcome differently:
// resolve(), connect(), handshake() and hello(). open() takes all four for a client.
class FramedLink
{
public:
    using Clock = std::chrono::steady_clock;
    using Endpoint = asio::ip::tcp::endpoint;

    struct Resolved
    {
        enum class Failure
        {
            None,
            TimedOut,     // the name service did not answer by the deadline
            NameNotFound, // error says why
        };
        Failure failure = Failure::None;
        asio::error_code error;
        bool literal = false; // the host is an IP address: there was no name to look up
        std::vector<Endpoint> endpoints;
    };

    struct Connected
    {
        enum class Failure
        {
            None,
            TimedOut, // no answer by the deadline: the remaining endpoints were not tried
            Refused,  // nothing listens there
            Failed,   // error says why
        };
        struct Attempt
        {
            Endpoint endpoint;
            Failure failure = Failure::None;
            asio::error_code error;
        };
        // In the order tried; the last is the connection made, or the last failure.
        std::vector<Attempt> attempts;
        Failure failure() const { return attempts.empty() ? Failure::Failed : attempts.back().failure; }
    };

    struct Handshaken
    {
        enum class Failure
        {
            None,
            TimedOut,
            Tls,      // tls says how; error is the TLS library's
            Unusable, // the session gives no channel binding; reason says why
        };
        Failure failure = Failure::None;
        tls::HandshakeFailure tls = tls::HandshakeFailure::Failed;
        asio::error_code error;
        std::string reason;
        std::string fingerprint; // of the certificate shown, once done
    };

    struct Greeted
    {
        enum class Failure
        {
            None,
            NotTaken,             // the greeting could not be sent
            TimedOut,             // no answer by the deadline
            Closed,               // the connection ended without an answer
            NotLockProtocol,      // the answer is not a frame of the lock protocol
            WelcomedOtherVersion, // a welcome of another protocol version (versions)
            UnsupportedVersion,   // refused: it speaks only versions
            AccessDenied,         // refused this computer (message)
            Refused,              // any other answer (message, or the answer's type as type)
        };
        Failure failure = Failure::None;
        std::string description;            // the link's own words for the first four failures
        std::string type;                   // of the answer
        std::optional<std::string> message; // of a refusal
        protocol::Message versions;         // those the server speaks, for the version failures
    };

    FramedLink();
    ~FramedLink();
    FramedLink(const FramedLink&) = delete;
    FramedLink& operator=(const FramedLink&) = delete;

    // Closes any earlier connection and looks up the server's addresses.
    Resolved resolve(const ServerAddress& server, Clock::time_point deadline);
    // Tries the endpoints in turn until one accepts.
    Connected connect(const std::vector<Endpoint>& endpoints, Clock::time_point deadline);
    // The TLS handshake on the connection made; on success, channelBinding() and
    // serverFingerprint() are set.
    Handshaken handshake(Clock::time_point deadline);
    // Sends the greeting and reads the server's answer. Any failure closes the link.
    Greeted hello(const protocol::Message& greeting, Clock::time_point deadline);

    // The four steps by one deadline. Throws NetError: Unreachable, or Exchange when the other end
    // does not speak TLS 1.3 or speaks another protocol version.
    void open(const ServerAddress& server, const protocol::Message& greeting, Clock::time_point deadline);
    // Each throws NetError (Exchange) and leaves the link closed.
    void send(const protocol::Message& message, Clock::time_point deadline);
    // A frame encoded already.
    void sendFrame(const std::string& frame, Clock::time_point deadline);
    protocol::Message receive(Clock::time_point deadline);
    // receive in two steps, for a caller that may know the bytes already: the next frame's payload,
    // and the message it holds (malformed, the link closes).
    std::string receivePayload(Clock::time_point deadline);
    protocol::Message decode(std::string_view payload);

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
    // How a frame's transfer ended, with the description a client shows.
    struct Transfer
    {
        enum class Failure
        {
            None,
            TimedOut,
            Closed,
            Failed,
            NotUnderstood,
        };
        Failure failure = Failure::None;
        std::string description;
        std::string payload; // received
    };

    // Runs the io_context until done is set or the deadline passes; on the deadline, closes the
    // socket and returns false.
    bool runUntil(const bool& done, Clock::time_point deadline);
    Transfer transferFrame(const std::string& frame, Clock::time_point deadline);
    Transfer receiveFrame(Clock::time_point deadline);
    // What has arrived or arrives before the deadline, decrypted into buffer; none when the deadline
    // passed first, and the link is then closed.
    std::optional<std::size_t> receiveBefore(std::span<char> buffer, Clock::time_point deadline,
                                             asio::error_code& error);
    std::string notUnderstood(const std::runtime_error& error) const;
    [[noreturn]] void fail(const std::string& description);

    asio::io_context m_io{1}; // one thread: the caller's
    asio::ssl::context m_tls;
    // A TLS stream serves one connection: each connect makes a new one.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> m_stream;
    std::vector<std::uint8_t> m_binding;
    std::string m_fingerprint;
    protocol::FrameParser m_parser;
    std::string m_server; // for messages
};

} // namespace yelk::netclient
