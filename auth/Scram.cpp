#include "auth/Scram.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <limits>
#include <stdexcept>

namespace yelk::auth {

namespace {

void ensureSodium()
{
    // sodium_init is safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("The cryptography library could not be initialised");
}

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

Digest saltedPassword(std::string_view key, const std::vector<std::uint8_t>& salt, std::uint32_t iterations)
{
    if (iterations == 0)
        throw std::invalid_argument("A key verifier needs at least one iteration");
    if (iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("A key verifier cannot take " + std::to_string(iterations) +
                                    " iterations");
    Digest out;
    if (PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        const char* reason = ERR_reason_error_string(ERR_get_error());
        throw std::runtime_error("The key could not be stretched: " +
                                 std::string(reason ? reason : "OpenSSL gives no reason"));
    }
    return out;
}

Digest hmac(const Digest& key, std::string_view message)
{
    ensureSodium();
    static_assert(crypto_auth_hmacsha256_KEYBYTES == std::tuple_size_v<Digest>);
    Digest out;
    crypto_auth_hmacsha256(out.data(), bytes(message), message.size(), key.data());
    return out;
}

Digest clientKey(const Digest& saltedPassword)
{
    return hmac(saltedPassword, "Client Key");
}

Digest storedKey(const Digest& clientKey)
{
    ensureSodium();
    Digest out;
    crypto_hash_sha256(out.data(), clientKey.data(), clientKey.size());
    return out;
}

Digest serverKey(const Digest& saltedPassword)
{
    return hmac(saltedPassword, "Server Key");
}

Digest clientProof(const Digest& clientKey, const Digest& storedKey, std::string_view authMessage)
{
    Digest proof = hmac(storedKey, authMessage);
    for (std::size_t b = 0; b < proof.size(); ++b)
        proof[b] ^= clientKey[b];
    return proof;
}

Digest proofFromClientKey(const Digest& clientKey, std::string_view authMessage)
{
    return clientProof(clientKey, storedKey(clientKey), authMessage);
}

Digest recoverClientKey(const Verifier& verifier, const Digest& proof, std::string_view authMessage)
{
    // XOR with the client signature gives back the client key.
    return clientProof(proof, verifier.storedKey, authMessage);
}

bool checkClientProof(const Verifier& verifier, const Digest& proof, std::string_view authMessage)
{
    return constantTimeEqual(storedKey(recoverClientKey(verifier, proof, authMessage)), verifier.storedKey);
}

Digest serverSignature(const Digest& serverKey, std::string_view authMessage)
{
    return hmac(serverKey, authMessage);
}

bool constantTimeEqual(const Digest& a, const Digest& b)
{
    ensureSodium();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::uint8_t> randomSalt()
{
    ensureSodium();
    std::vector<std::uint8_t> salt(saltSize);
    randombytes_buf(salt.data(), salt.size());
    return salt;
}

Verifier makeVerifier(std::string_view key, std::uint32_t iterations)
{
    return makeVerifier(key, randomSalt(), iterations);
}

Verifier makeVerifier(std::string_view key, std::vector<std::uint8_t> salt, std::uint32_t iterations)
{
    Verifier verifier;
    verifier.salt = std::move(salt);
    verifier.iterations = iterations;
    Digest salted = saltedPassword(key, verifier.salt, iterations);
    verifier.storedKey = storedKey(clientKey(salted));
    verifier.serverKey = serverKey(salted);
    sodium_memzero(salted.data(), salted.size());
    return verifier;
}

bool verify(const Verifier& verifier, std::string_view key)
{
    if (verifier.iterations == 0)
        return false;
    Digest salted = saltedPassword(key, verifier.salt, verifier.iterations);
    const bool match = constantTimeEqual(storedKey(clientKey(salted)), verifier.storedKey);
    sodium_memzero(salted.data(), salted.size());
    return match;
}

} // namespace yelk::auth
