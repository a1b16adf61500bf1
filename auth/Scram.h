#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Key verifiers and proofs in the SCRAM-SHA-256 form (RFC 5802 / RFC 7677), over libsodium's
// HMAC-SHA-256 and SHA-256. A verifier lets its holder check a key, locally or by
// challenge-response, without ever being able to present that key.
namespace yelk::auth {

using Digest = std::array<std::uint8_t, 32>;

struct Verifier
{
    std::vector<std::uint8_t> salt;
    std::uint32_t iterations = 0;
    Digest storedKey{}; // H(ClientKey)
    Digest serverKey{}; // HMAC(SaltedPassword, "Server Key")
};

inline constexpr std::uint32_t defaultIterations = 4096;
inline constexpr std::size_t saltSize = 16;
// The most work a client follows in a login, and the longest salt a store keeps: a verifier beyond
// them opens its lock for no one.
inline constexpr std::uint32_t maxIterations = 100'000;
inline constexpr std::size_t maxSaltSize = 64;

std::vector<std::uint8_t> randomSalt();
// A fresh verifier for key with a random salt.
Verifier makeVerifier(std::string_view key, std::uint32_t iterations = defaultIterations);
Verifier makeVerifier(std::string_view key, std::vector<std::uint8_t> salt,
                      std::uint32_t iterations = defaultIterations);
// Whether key is the one verifier was made from (constant-time comparison).
bool verify(const Verifier& verifier, std::string_view key);

Digest saltedPassword(std::string_view key, const std::vector<std::uint8_t>& salt, std::uint32_t iterations);
Digest clientKey(const Digest& saltedPassword);
Digest storedKey(const Digest& clientKey);
Digest serverKey(const Digest& saltedPassword);
Digest hmac(const Digest& key, std::string_view message);
// ClientProof = ClientKey XOR HMAC(StoredKey, AuthMessage); the server recovers ClientKey from it.
Digest clientProof(const Digest& clientKey, const Digest& storedKey, std::string_view authMessage);
// The proof a client sends for authMessage: clientProof with StoredKey = H(ClientKey). Client and
// server alike make a proof through this one function.
Digest proofFromClientKey(const Digest& clientKey, std::string_view authMessage);
// The client key a proof was made with, had it been made for verifier and authMessage; two proofs
// made from one key with the same salt and iterations give back the same client key.
Digest recoverClientKey(const Verifier& verifier, const Digest& proof, std::string_view authMessage);
// Whether proof was made with the key verifier was made from.
bool checkClientProof(const Verifier& verifier, const Digest& proof, std::string_view authMessage);
Digest serverSignature(const Digest& serverKey, std::string_view authMessage);

bool constantTimeEqual(const Digest& a, const Digest& b);

} // namespace yelk::auth
