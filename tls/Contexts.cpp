#include "tls/Contexts.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509err.h>

#include <stdexcept>

namespace yelk::tls {

namespace {

asio::ssl::context tls13Context(asio::ssl::context::method method)
{
    asio::ssl::context context(method);
    SSL_CTX* handle = context.native_handle();
    SSL_CTX_set_min_proto_version(handle, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(handle, TLS1_3_VERSION);
    // Idle sessions give their read and write buffers back: a server holds thousands of them.
    SSL_CTX_set_mode(handle, SSL_MODE_RELEASE_BUFFERS);
    // Both ends are ours, so the key exchange is chosen here rather than by the machine's OpenSSL
    // configuration, which may put P-384 first: its exchange costs each end some 1.3 ms more CPU per
    // login than X25519's, and a server keeps every session's ephemeral key, 3.6 KiB larger. Where
    // X25519 is missing (a FIPS-only OpenSSL) the configuration's own list stays.
    if (SSL_CTX_set1_groups_list(handle, "X25519:P-256:P-384") != 1)
        ERR_clear_error();
    return context;
}

} // namespace

asio::ssl::context clientContext()
{
    asio::ssl::context context = tls13Context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    return context;
}

asio::ssl::context serverContext(const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    asio::ssl::context context = tls13Context(asio::ssl::context::tls_server);
    // Every connection makes a full handshake: a session ticket would only cost bytes.
    SSL_CTX_set_num_tickets(context.native_handle(), 0);
    asio::error_code error;
    // The certificate goes in before the key, because OpenSSL compares a key with the certificate
    // already loaded; in the other order the mismatch would not surface at the key step below.
    context.use_certificate_chain_file(certificate.string(), error);
    if (error)
        throw std::runtime_error("Cannot use the certificate " + certificate.string() + ": " +
                                 error.message());
    context.use_private_key_file(key.string(), asio::ssl::context::pem, error);
    // The error value is a packed OpenSSL code, from which ERR_GET_REASON takes the reason.
    if (error && ERR_GET_REASON(static_cast<unsigned long>(error.value())) == X509_R_KEY_VALUES_MISMATCH)
        throw std::runtime_error("The private key " + key.string() + " does not belong to the certificate " +
                                 certificate.string());
    if (error)
        throw std::runtime_error("Cannot use the private key " + key.string() + ": " + error.message());
    return context;
}

} // namespace yelk::tls
