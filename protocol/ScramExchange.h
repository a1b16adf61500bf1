#pragma once

#include "auth/Scram.h"
#include "locks/Lock.h"
#include "protocol/Message.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The login exchange: SCRAM-SHA-256 over the keys' stored verifiers, widened to several candidates
// (a lock and one of its key roles) because a client does not know which role its key has, nor,
// for second-model locks, which lock it opens.
namespace yelk::protocol {

// What a client follows in a challenge. Fewer iterations or a shorter salt than the store's own
// would let a rogue server recover a key offline from the proofs; more work than this would keep
// the client past its call timeout.
inline constexpr std::size_t maxCandidates = 16;
inline constexpr std::uint32_t minIterations = auth::defaultIterations;
inline constexpr std::uint32_t maxIterations = auth::maxIterations;
inline constexpr std::uint64_t maxTotalIterations = 400'000;
inline constexpr std::size_t minSaltSize = auth::saltSize;

// The longest a server holds a proof back after wrong keys from the client's address. A proof
// whose turn is further off is answered at once with tryLater, unjudged; a client waits this long
// beyond its call timeout for the answer to its proof.
inline constexpr std::chrono::milliseconds longestLoginHold{4000};

// A well-formed challenge asking for a weaker or costlier login than the limits above.
class RefusedChallenge : public ProtocolError
{
public:
    using ProtocolError::ProtocolError;
};

struct LoginCandidate
{
    std::int64_t slot = 0;
    locks::KeyRole role = locks::KeyRole::Read;
    std::vector<std::uint8_t> salt;
    std::uint32_t iterations = 0;
    bool operator==(const LoginCandidate&) const = default;
};

// A fresh random nonce in base64.
std::string makeNonce();

// Logins are bound to the TLS connection by its exported keying material (RFC 9266).
inline constexpr std::string_view channelBindingType = "tls-exporter";

// The channel binding as SCRAM-SHA-256-PLUS sends it (the "c=" attribute): base64 of the GS2
// header "p=tls-exporter,," followed by the binding data of the client's TLS session.
std::string channelBindingText(const std::vector<std::uint8_t>& bindingData);

// The text both sides sign for one candidate: "r=<client nonce>,r=<nonce>,s=<salt in base64>,
// i=<iterations>,l=<slot>,k=<role>,c=<channel binding text>". Signing the binding makes a proof
// valid on the one TLS connection it was made for.
std::string authMessage(std::string_view clientNonce, std::string_view nonce, const LoginCandidate& candidate,
                        std::string_view bindingText);

// A client's answer for one candidate, and the server signature that will prove the server
// holds that candidate's verifier.
struct CandidateProof
{
    auth::Digest proof{};
    auth::Digest expectedSignature{};
};
CandidateProof proveKey(std::string_view key, std::string_view authMessage, const LoginCandidate& candidate);

// The challenge's candidates as a list of {"lock", "role", "salt", "iterations"} objects.
Message candidatesToMessage(const std::vector<LoginCandidate>& candidates);
// Throws ProtocolError for a malformed list, RefusedChallenge for one outside the limits above.
std::vector<LoginCandidate> candidatesFromMessage(const Message& list);

} // namespace yelk::protocol
