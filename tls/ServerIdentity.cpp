/*
 * Creates a server's TLS identity and computes certificate fingerprints. ownIdentity looks for the
 * identity file and, when it finds none, has makeIdentity generate a key, sign a certificate with
 * it and publish both as one PEM file. The fingerprint functions share one digest routine and
 * differ in where the certificate comes from. Keys, certificates and BIOs sit in owning handles,
 * so an exception on the way frees them.
 */
#include "tls/ServerIdentity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace yelk::tls {

namespace {

constexpr const char* fileName = "lockserver-tls.pem";
// Clients do not check the certificate's dates; it only has to stay valid for TLS libraries.
constexpr long validDays = 100 * 365;

// A stateless deleter built from the OpenSSL free function itself, so a handle stays as small as a
// raw pointer.
template <auto release> struct Releaser
{
    void operator()(auto* handle) const { release(handle); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using CertificateHandle = std::unique_ptr<X509, Releaser<X509_free>>;
using BioHandle = std::unique_ptr<BIO, Releaser<BIO_free_all>>;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("Cannot make the lock server's TLS certificate: " + what);
}

// The certificate takes its own copy of the public key reference; the caller keeps ownership of
// key.
CertificateHandle selfSigned(EVP_PKEY* key)
{
    CertificateHandle certificate(X509_new());
    unsigned char serial[16];
    if (!certificate || RAND_bytes(serial, sizeof serial) != 1)
        fail("out of memory or randomness");
    // Clearing the top bit turns a first byte of 0xFF into 0x7F, for example.
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // The chain stops at the first failure, so a null number is never converted.
    const bool made = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) &&
                      X509_set_version(certificate.get(), X509_VERSION_3) &&
                      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) &&
                      X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validDays, 0, nullptr) &&
                      X509_set_pubkey(certificate.get(), key);
    // Freed before the check below, because fail() throws and no handle owns this number.
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Subject and issuer are the same name, which makes it self-issued. Signing comes last, since
    // it covers all the fields set before.
    if (!made ||
        !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("yelk-lockserver"), -1, -1, 0) ||
        !X509_set_issuer_name(certificate.get(), name) || !X509_sign(certificate.get(), key, EVP_sha256()))
        fail("signing failed");
    return certificate;
}

// The key and its certificate in PEM.
std::string newIdentityPem()
{
    const KeyHandle key(EVP_EC_gen("P-256"));
    if (!key)
        fail("no key could be generated");
    const CertificateHandle certificate = selfSigned(key.get());
    const BioHandle out(BIO_new(BIO_s_mem()));
    if (!out || !PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(out.get(), certificate.get()))
        fail("it could not be written out");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    // Copied out, because data points into memory that the BIO frees on return.
    return std::string(data, static_cast<std::size_t>(size));
}

void writeAll(int file, const std::string& text, const std::filesystem::path& path)
{
    // write() may take only part of the text, so the loop goes on from what is done; an
    // interrupted call is simply repeated.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(file, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("writing " + path.string() + " failed: " + std::strerror(errno));
        done += static_cast<std::size_t>(written);
    }
    // The content must reach the disk before the caller links the file under its final name, or a
    // crash could leave that name on an incomplete file.
    if (::fsync(file) != 0)
        fail("writing " + path.string() + " failed: " + std::strerror(errno));
}

// Writes a new identity under a private name, then links it into place: the file appears whole or
// not at all, and one made meanwhile by another server wins.
void makeIdentity(const std::filesystem::path& path)
{
    const std::string pem = newIdentityPem();
    // The temporary file lies in the same folder because a hard link cannot cross file systems.
    std::string temporary = path.string() + ".XXXXXX";
    const int file = ::mkstemp(temporary.data()); // mode 0600
    if (file < 0)
        fail("cannot create a file beside " + path.string() + ": " + std::strerror(errno));
    try {
        writeAll(file, pem, temporary);
    } catch (...) {
        ::close(file);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(file);
    // link() refuses to replace an existing name, where rename() would overwrite another server's
    // identity.
    const int linked = ::link(temporary.c_str(), path.c_str());
    // Saved at once, as the unlink that follows may change errno.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    // EEXIST counts as success: the identity already in place is used and this one is dropped.
    if (linked != 0 && linkError != EEXIST)
        fail("cannot create " + path.string() + ": " + std::strerror(linkError));
    // Syncing the folder makes the new name itself durable; if the folder cannot be opened, the
    // step is skipped.
    if (const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace

ServerIdentity ownIdentity(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / fileName;
    std::error_code error;
    // An error from exists() also reads as false, so makeIdentity then runs and reports what stops
    // it.
    if (!std::filesystem::exists(path, error))
        makeIdentity(path);
    // One file serves as both: the PEM readers skip blocks of the other kind.
    return {path, path};
}

std::string fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        throw std::runtime_error("The certificate's fingerprint could not be computed");
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int index = 0; index < size; ++index) {
        if (index > 0)
            text += ':';
        // High half first: the byte 0xA7 becomes "A7". The 32 bytes of SHA-256 give 64 digits and
        // 31 colons.
        text += hex[digest[index] >> 4];
        text += hex[digest[index] & 0xf];
    }
    return text;
}

std::string fingerprintOfFile(const std::filesystem::path& certificate)
{
    const BioHandle in(BIO_new_file(certificate.c_str(), "r"));
    // A file that cannot be opened and one without a certificate both end as null, and so in the
    // same exception.
    const CertificateHandle read(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!read)
        throw std::runtime_error("Cannot read a certificate from " + certificate.string());
    return fingerprint(read.get());
}

std::string peerFingerprint(SSL* session)
{
    // The get1 call returns a reference of its own, which the handle must release.
    const CertificateHandle certificate(SSL_get1_peer_certificate(session));
    return certificate ? fingerprint(certificate.get()) : std::string();
}

} // namespace yelk::tls
