#include "netclient/FramedLink.h"

#include "netclient/NetError.h"
#include "netclient/RunUntil.h"
#include "tls/ChannelBinding.h"
#include "tls/Contexts.h"
#include "tls/HandshakeFailure.h"
#include "tls/ServerIdentity.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <array>
#include <poll.h>

namespace yelk::netclient {

FramedLink::FramedLink() : m_tls(tls::clientContext()) {}

FramedLink::~FramedLink()
{
    close();
}

bool FramedLink::runUntil(const bool& done, Clock::time_point deadline)
{
    return netclient::runUntil(m_io, done, deadline, [this] { close(); });
}

std::vector<asio::ip::tcp::endpoint> FramedLink::resolve(const ServerAddress& server,
                                                         Clock::time_point deadline)
{
    asio::error_code error;
    if (const auto address = asio::ip::make_address(server.host, error); !error)
        return {{address, server.port}};

    asio::ip::tcp::resolver resolver(m_io);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    bool done = false;
    resolver.async_resolve(
        server.host, std::to_string(server.port),
        [&](const asio::error_code& result, const asio::ip::tcp::resolver::results_type& found) {
            error = result;
            for (const auto& entry : found)
                endpoints.push_back(entry.endpoint());
            done = true;
        });
    // A name lookup cannot be abandoned halfway: when the system resolver hangs, the wait lasts
    // as long as its own timeout.
    if (!netclient::runUntil(m_io, done, deadline, [&resolver] { resolver.cancel(); }))
        throw NetError(Failure::Unreachable, "Looking up the lock server " + m_server + " took too long");
    if (error)
        throw NetError(Failure::Unreachable,
                       "Cannot find the lock server " + m_server + ": " + error.message());
    return endpoints;
}

void FramedLink::connect(const ServerAddress& server, Clock::time_point deadline)
{
    close();
    m_parser = {};
    m_server = server.text();
    const auto endpoints = resolve(server, deadline);

    m_stream.emplace(m_io, m_tls);
    asio::error_code error;
    bool done = false;
    asio::async_connect(m_stream->next_layer(), endpoints,
                        [&](const asio::error_code& result, const asio::ip::tcp::endpoint&) {
                            error = result;
                            done = true;
                        });
    if (!runUntil(done, deadline))
        throw NetError(Failure::Unreachable, "The lock server " + m_server + " did not answer in time");
    if (error) {
        close();
        throw NetError(Failure::Unreachable,
                       "Cannot reach the lock server " + m_server + ": " + error.message());
    }
    m_stream->next_layer().set_option(asio::ip::tcp::no_delay(true), error);
    handshake(deadline);
}

void FramedLink::handshake(Clock::time_point deadline)
{
    asio::error_code error;
    bool done = false;
    m_stream->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& result) {
        error = result;
        done = true;
    });
    if (!runUntil(done, deadline))
        throw NetError(Failure::Unreachable,
                       "The lock server " + m_server + " did not finish the TLS handshake in time");
    if (error) {
        close();
        if (tls::handshakeFailureOf(error) == tls::HandshakeFailure::NoTls)
            throw NetError(Failure::Exchange, "The lock server " + m_server +
                                                  " is of another version: it does not speak TLS, "
                                                  "which this console needs (protocol " +
                                                  std::to_string(protocol::protocolVersion) +
                                                  "); update the lock server");
        throw NetError(Failure::Exchange, "No TLS session with the lock server " + m_server + ": " +
                                              tls::describeHandshakeFailure(error));
    }
    try {
        m_binding = tls::channelBinding(m_stream->native_handle());
    } catch (const std::runtime_error& failure) {
        close();
        throw NetError(Failure::Exchange, "The TLS session with the lock server " + m_server +
                                              " is unusable: " + failure.what());
    }
    m_fingerprint = tls::peerFingerprint(m_stream->native_handle());
}

void FramedLink::send(const protocol::Message& message, Clock::time_point deadline)
{
    if (!isOpen())
        fail("There is no connection to the lock server");
    std::string frame;
    try {
        frame = protocol::encodeMessage(message);
    } catch (const protocol::FrameError& error) {
        throw NetError(Failure::InvalidData,
                       std::string("The request is too large to send: ") + error.what());
    }
    asio::error_code error;
    bool done = false;
    asio::async_write(*m_stream, asio::buffer(frame), [&](const asio::error_code& result, std::size_t) {
        error = result;
        done = true;
    });
    if (!runUntil(done, deadline))
        fail("The lock server " + m_server + " did not take the request in time");
    if (error)
        fail("Sending to the lock server " + m_server + " failed: " + error.message());
}

protocol::Message FramedLink::receive(Clock::time_point deadline)
{
    std::array<char, 4096> buffer;
    for (;;) {
        try {
            if (auto payload = m_parser.next())
                return protocol::decodeMessage(*payload);
        } catch (const std::runtime_error& error) { // FrameError or ProtocolError
            fail("The lock server " + m_server +
                 " sent something this client does not understand: " + error.what());
        }
        if (!isOpen())
            fail("There is no connection to the lock server");
        asio::error_code error;
        std::size_t received = 0;
        bool done = false;
        m_stream->async_read_some(asio::buffer(buffer),
                                  [&](const asio::error_code& result, std::size_t size) {
                                      error = result;
                                      received = size;
                                      done = true;
                                  });
        if (!runUntil(done, deadline))
            fail("The lock server " + m_server + " did not answer in time");
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
            fail("The lock server " + m_server + " closed the connection");
        if (error)
            fail("Receiving from the lock server " + m_server + " failed: " + error.message());
        m_parser.feed({buffer.data(), received});
    }
}

bool FramedLink::peerHasSpoken()
{
    if (!isOpen())
        return true;
    if (SSL_pending(m_stream->native_handle()) > 0)
        return true;
    pollfd watched{m_stream->next_layer().native_handle(), POLLIN, 0};
    return ::poll(&watched, 1, 0) != 0;
}

void FramedLink::close()
{
    m_binding.clear();
    m_fingerprint.clear();
    if (!m_stream)
        return;
    asio::error_code ignored;
    m_stream->next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream->next_layer().close(ignored);
}

void FramedLink::fail(const std::string& description)
{
    close();
    throw NetError(Failure::Exchange, description);
}

} // namespace yelk::netclient
