#include "tls/ServerStream.h"

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/socket.h>

namespace yelk::tls {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Before each TLS call: what fails in it is then its own. Clearing a queue that holds nothing still
// walks all its slots, a sizeable part of a short request's TLS cost, so only a queue with an error
// is cleared.
void clearErrors()
{
    if (ERR_peek_error() != 0)
        ERR_clear_error();
    errno = 0;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the client has gone; this
// one sends with MSG_NOSIGNAL. Neither waits, whatever the socket's mode.
int descriptorOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

int receive(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t received = 0;
    do
        received = ::recv(descriptorOf(bio), buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF); // OpenSSL tells a hang-up from a failure by it
    else if (received < 0 && wouldBlock())
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

int send(BIO* bio, const char* bytes, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t sent = 0;
    do
        sent = ::send(descriptorOf(bio), bytes, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && wouldBlock())
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

long control(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // nothing is held here
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
        return 0;
    }
}

BIO_METHOD* socketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "yelk server socket");
        if (!made || !BIO_meth_set_read(made, receive) || !BIO_meth_set_write(made, send) ||
            !BIO_meth_set_ctrl(made, control))
            throw std::runtime_error("Cannot set up the TLS socket I/O");
        return made;
    }();
    return method;
}

} // namespace

void ServerStream::Release::operator()(SSL* ssl) const
{
    SSL_free(ssl); // and its BIO, which leaves the socket to its owner
}

ServerStream::ServerStream(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : m_socket(std::move(socket)), m_ssl(SSL_new(context.native_handle()))
{
    BIO* bio = BIO_new(socketMethod());
    if (!m_ssl || !bio) {
        BIO_free(bio);
        throw std::runtime_error("Cannot make a TLS session: out of memory");
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(m_socket.native_handle())));
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl.get(), bio, bio);
    SSL_set_accept_state(m_ssl.get());
    // Records come whole in one receive where they can; a reply's records go out one at a time, and
    // what the socket did not take is offered again from the caller's copy.
    SSL_set_read_ahead(m_ssl.get(), 1);
    SSL_set_mode(m_ssl.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

ServerStream::~ServerStream() = default;

asio::awaitable<asio::error_code> ServerStream::handshake()
{
    for (;;) {
        if (!m_socket.is_open())
            co_return asio::error::operation_aborted;
        clearErrors();
        const int result = SSL_do_handshake(m_ssl.get());
        if (result == 1)
            co_return asio::error_code();
        if (const asio::error_code error = failureOf(result))
            co_return error;
        const auto [waited] = co_await asyncWait(asTuple);
        if (waited)
            co_return waited;
    }
}

std::size_t ServerStream::readSome(std::span<char> buffer, asio::error_code& error)
{
    error = {};
    if (!m_socket.is_open()) {
        error = asio::error::operation_aborted;
        return 0;
    }
    clearErrors();
    std::size_t received = 0;
    const int result = SSL_read_ex(m_ssl.get(), buffer.data(), buffer.size(), &received);
    if (result != 1)
        error = failureOf(result);
    return received;
}

std::size_t ServerStream::writeSome(std::span<const char> bytes, asio::error_code& error)
{
    error = {};
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        if (!m_socket.is_open()) {
            error = asio::error::operation_aborted;
            break;
        }
        clearErrors();
        std::size_t written = 0;
        const int result = SSL_write_ex(m_ssl.get(), bytes.data() + taken, bytes.size() - taken, &written);
        if (result != 1) {
            error = failureOf(result);
            break;
        }
        taken += written;
    }
    return taken;
}

bool ServerStream::midRecord() const
{
    return SSL_has_pending(m_ssl.get()) == 1;
}

asio::error_code ServerStream::failureOf(int result)
{
    const int systemError = errno;
    switch (SSL_get_error(m_ssl.get(), result)) {
    case SSL_ERROR_WANT_READ:
        m_want = asio::socket_base::wait_read;
        return {};
    case SSL_ERROR_WANT_WRITE:
        m_want = asio::socket_base::wait_write;
        return {};
    case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
    case SSL_ERROR_SYSCALL:
        if (systemError != 0)
            return {systemError, asio::error::get_system_category()};
        return asio::ssl::error::unspecified_system_error;
    case SSL_ERROR_SSL: {
        const unsigned long code = ERR_get_error();
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return asio::ssl::error::stream_truncated;
        return {static_cast<int>(code), asio::error::get_ssl_category()};
    }
    default:
        return asio::ssl::error::unexpected_result;
    }
}

} // namespace yelk::tls
