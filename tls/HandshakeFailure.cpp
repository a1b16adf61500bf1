/*
 * Sorts a handshake's error code into one of three classes, by Asio's own codes first and then by
 * OpenSSL's reason, and words each class for a message.
 */
#include "tls/HandshakeFailure.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace yelk::tls {

// Call it with a real error only: a code that means success also comes out as Failed.
HandshakeFailure handshakeFailureOf(const asio::error_code& error)
{
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
        error == asio::error::connection_reset)
        return HandshakeFailure::Closed;
    if (error.category() == asio::error::get_ssl_category()) {
        switch (ERR_GET_REASON(static_cast<unsigned long>(error.value()))) {
        // Reasons OpenSSL gives when the bytes do not parse as TLS records. A plain "HTTP" reply,
        // for instance, puts "TT" (0x54 0x54) where a record carries its version.
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_UNKNOWN_PROTOCOL:
        case SSL_R_BAD_RECORD_TYPE:
            return HandshakeFailure::NoTls;
        default:
            break;
        }
    }
    return HandshakeFailure::Failed;
}

std::string describeHandshakeFailure(const asio::error_code& error)
{
    switch (handshakeFailureOf(error)) {
    case HandshakeFailure::NoTls:
        return "the other end does not speak TLS (" + error.message() + ")";
    case HandshakeFailure::Closed:
        return "the other end closed the connection during the TLS handshake";
    case HandshakeFailure::Failed:
        break;
    }
    return "the TLS handshake failed (" + error.message() + ")";
}

} // namespace yelk::tls
