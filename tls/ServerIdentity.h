#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <string>

// The lock server's TLS identity: an operator's certificate and key, or its own, made once.
namespace yelk::tls {

struct ServerIdentity
{
    std::filesystem::path certificate;
    std::filesystem::path key; // may be the same file as the certificate
};

// The server's own identity in folder: "lockserver-tls.pem", a private key and a self-signed
// certificate for it, made on first use readable by its owner only and kept from then on. Two
// servers starting at once end up with the same one. Throws std::runtime_error.
ServerIdentity ownIdentity(const std::filesystem::path& folder);

// The SHA-256 fingerprint of a certificate as colon-separated hex pairs ("AB:CD:…"), as
// "openssl x509 -noout -fingerprint -sha256" prints it.
std::string fingerprint(X509* certificate);
// The fingerprint of the first certificate in a PEM file; throws std::runtime_error.
std::string fingerprintOfFile(const std::filesystem::path& certificate);
// The fingerprint of the certificate a TLS session's peer showed; empty without one.
std::string peerFingerprint(SSL* session);

} // namespace yelk::tls
