#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace yelk::tls {

// The server's end of one TLS connection, straight on its socket: OpenSSL reads and writes the
// socket itself (never raising SIGPIPE) and Asio only says when the socket is ready. OpenSSL
// lends the record buffers only while a record is in flight and the caller reads into and writes
// from buffers of its own, so between requests a connection holds its TLS state and nothing more.
//
// The clients use asio::ssl::stream, as the rest of the project does; the server leaves it because
// that stream keeps two record-sized buffers (about 34 KiB) for every connection's whole life,
// which a server holding thousands of idle sessions cannot afford.
//
// Errors come as asio::ssl::stream gives them, so HandshakeFailure.h reads them alike: eof when the
// client ended TLS (close_notify), stream_truncated when it hung up without, the TLS library's
// reason otherwise. Once the socket is closed, reading, writing and the handshake give
// operation_aborted and leave the TLS state alone.
class ServerStream
{
public:
    ServerStream(asio::ip::tcp::socket socket, asio::ssl::context& context);
    ~ServerStream();
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;

    asio::ip::tcp::socket& socket() { return m_socket; }
    SSL* native_handle() { return m_ssl.get(); }

    // The server's side of the handshake.
    asio::awaitable<asio::error_code> handshake();
    // Decrypts what has arrived into buffer without waiting: how many bytes it gave; none (and no
    // error) when nothing more has arrived, and then asyncWait() before reading again.
    std::size_t readSome(std::span<char> buffer, asio::error_code& error);
    // Encrypts and sends as much of bytes as the socket takes now: how many it took. When not all,
    // asyncWait() and offer the rest again, from where taking stopped (from any address).
    std::size_t writeSome(std::span<const char> bytes, asio::error_code& error);
    // Waits until the socket is ready for what the last readSome, writeSome or handshake lacked, as
    // the socket's async_wait: operation_aborted when cancelled or when the socket is closed
    // meanwhile.
    template <class CompletionToken> auto asyncWait(CompletionToken&& token)
    {
        return m_socket.async_wait(m_want, std::forward<CompletionToken>(token));
    }
    // Whether TLS holds received bytes not yet read out: part of a record whose rest is awaited, or
    // whole records read ahead. When it holds none, whatever else the client sent is in the socket.
    bool midRecord() const;

private:
    struct Release
    {
        void operator()(SSL* ssl) const;
    };

    // Why the TLS call that gave result did not succeed: none when it only has to wait (for what,
    // asyncWait() then knows).
    asio::error_code failureOf(int result);

    asio::ip::tcp::socket m_socket;
    std::unique_ptr<SSL, Release> m_ssl;
    asio::socket_base::wait_type m_want = asio::socket_base::wait_read;
};

} // namespace yelk::tls
