#include "auth/Scram.h"

#include <sodium.h>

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

Digest finish(crypto_auth_hmacsha256_state& state)
{
    Digest out;
    crypto_auth_hmacsha256_final(&state, out.data());
    return out;
}

} // namespace

Digest saltedPassword(std::string_view key, const std::vector<std::uint8_t>& salt, std::uint32_t iterations)
{
    ensureSodium();
    if (iterations == 0)
        throw std::invalid_argument("A key verifier needs at least one iteration");

    // PBKDF2-HMAC-SHA-256 with a single output block. The keyed state is set up once and copied for
    // every round: keying costs as much as a round, and there are thousands of rounds. (OpenSSL's
    // PKCS5_PBKDF2_HMAC gives the same bytes and is as fast in a release build, but under
    // AddressSanitizer, as the tests run, it took four times as long for 4096 rounds, 40 ms against
    // 9 ms: enough to upset the spacing the login throttle's tests check.)
    crypto_auth_hmacsha256_state keyed;
    crypto_auth_hmacsha256_init(&keyed, bytes(key), key.size());

    static constexpr unsigned char firstBlock[4] = {0, 0, 0, 1};
    crypto_auth_hmacsha256_state state = keyed;
    crypto_auth_hmacsha256_update(&state, salt.data(), salt.size());
    crypto_auth_hmacsha256_update(&state, firstBlock, sizeof firstBlock);
    Digest u = finish(state);
    Digest result = u;
    for (std::uint32_t i = 1; i < iterations; ++i) {
        state = keyed;
        crypto_auth_hmacsha256_update(&state, u.data(), u.size());
        u = finish(state);
        for (std::size_t b = 0; b < result.size(); ++b)
            result[b] ^= u[b];
    }
    sodium_memzero(&keyed, sizeof keyed);
    sodium_memzero(&state, sizeof state);
    sodium_memzero(u.data(), u.size());
    return result;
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
