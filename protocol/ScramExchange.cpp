/*
 * Holds the computations of the login exchange and the translation of its candidate list. A client
 * reads the list with candidatesFromMessage, which enforces the limits before any key is
 * stretched, then for each candidate builds the text to sign with authMessage and passes it to
 * proveKey. The functions share no state. What matters is that both sides build the signed text
 * byte for byte alike, so a change to its fields, order or encoding breaks every login between old
 * and new peers.
 */
#include "protocol/ScramExchange.h"

#include <sodium.h>

#include <array>

namespace yelk::protocol {

std::string makeNonce()
{
    // sodium_init returns 1 when the library is already initialised, so calling it for each nonce
    // is fine and only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("The cryptography library could not be initialised");
    // A multiple of three, so the 18 bytes become 24 base64 characters without padding. Base64 has
    // no comma, which keeps the nonce from splitting the comma-separated text of authMessage.
    std::array<std::uint8_t, 18> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    return toBase64(bytes);
}

std::string channelBindingText(const std::vector<std::uint8_t>& bindingData)
{
    static constexpr std::string_view header = "p=tls-exporter,,";
    // Header and data are joined before encoding, not encoded apart: the header is 16 bytes, which
    // would end in padding on its own. With 32 bytes of binding data the whole is 48 bytes, or 64
    // characters.
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), bindingData.begin(), bindingData.end());
    return toBase64(bytes);
}

std::string authMessage(std::string_view clientNonce, std::string_view nonce, const LoginCandidate& candidate,
                        std::string_view bindingText)
{
    // The salt is encoded again from its bytes, so the text does not depend on how the peer
    // spelled it: bytes 1, 2, 3 give "s=AQID". Slot and role are signed too, which ties a proof to
    // its one candidate.
    return "r=" + std::string(clientNonce) + ",r=" + std::string(nonce) + ",s=" + toBase64(candidate.salt) +
           ",i=" + std::to_string(candidate.iterations) + ",l=" + std::to_string(candidate.slot) +
           ",k=" + std::string(locks::roleName(candidate.role)) + ",c=" + std::string(bindingText);
}

CandidateProof proveKey(std::string_view key, std::string_view authMessage, const LoginCandidate& candidate)
{
    // The iterations are spent here, once per candidate; the client key and the server key both
    // derive from this one result.
    auth::Digest salted = auth::saltedPassword(key, candidate.salt, candidate.iterations);
    auth::Digest clientKey = auth::clientKey(salted);
    CandidateProof answer;
    answer.proof = auth::proofFromClientKey(clientKey, authMessage);
    answer.expectedSignature = auth::serverSignature(auth::serverKey(salted), authMessage);
    // Whoever holds either value could make proofs without the key, so both are wiped; unlike a
    // plain memset, sodium_memzero is not optimised away.
    sodium_memzero(salted.data(), salted.size());
    sodium_memzero(clientKey.data(), clientKey.size());
    return answer;
}

// Writes the fields candidatesFromMessage reads, but applies none of its limits.
Message candidatesToMessage(const std::vector<LoginCandidate>& candidates)
{
    Message list = Message::array();
    for (const LoginCandidate& candidate : candidates)
        list.push_back({{"lock", candidate.slot},
                        {"role", locks::roleName(candidate.role)},
                        {"salt", toBase64(candidate.salt)},
                        {"iterations", candidate.iterations}});
    return list;
}

std::vector<LoginCandidate> candidatesFromMessage(const Message& list)
{
    // Checked first, so an overlong list is refused before any entry is read.
    if (list.size() > maxCandidates)
        throw RefusedChallenge("The challenge names " + std::to_string(list.size()) +
                               " candidates; at most " + std::to_string(maxCandidates) + " are followed");
    std::vector<LoginCandidate> candidates;
    std::uint64_t totalIterations = 0;
    for (const Message& entry : list) {
        if (!entry.is_object())
            throw ProtocolError("A challenge candidate is not an object");
        LoginCandidate candidate;
        candidate.slot = integerField(entry, "lock");
        const auto role = locks::parseRole(textField(entry, "role"));
        if (!role)
            throw ProtocolError("A challenge candidate names an unknown key role");
        candidate.role = *role;
        candidate.salt = binaryField(entry, "salt");
        if (candidate.salt.size() < minSaltSize)
            throw RefusedChallenge("A challenge candidate has a salt of " +
                                   std::to_string(candidate.salt.size()) + " bytes; at least " +
                                   std::to_string(minSaltSize) + " are needed");
        const std::int64_t iterations = integerField(entry, "iterations");
        // Compared while still a signed 64-bit number: a negative or huge count is refused here
        // instead of wrapping, and the narrowing below loses nothing.
        if (iterations < minIterations || iterations > maxIterations)
            throw RefusedChallenge("A challenge candidate asks for " + std::to_string(iterations) +
                                   " iterations; " + std::to_string(minIterations) + " to " +
                                   std::to_string(maxIterations) + " are followed");
        candidate.iterations = static_cast<std::uint32_t>(iterations);
        totalIterations += candidate.iterations;
        candidates.push_back(std::move(candidate));
    }
    // Candidates that each pass may still be too much work together, since the client stretches
    // its key for each. A sum of exactly 400,000 is followed; 400,001 is not.
    if (totalIterations > maxTotalIterations)
        throw RefusedChallenge("The challenge asks for " + std::to_string(totalIterations) +
                               " iterations in all; at most " + std::to_string(maxTotalIterations) +
                               " are followed");
    return candidates;
}

} // namespace yelk::protocol
