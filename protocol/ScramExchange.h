#pragma once

#include "auth/Scram.h"
#include "protocol/Message.h"
#include "store/LockStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The login exchange: SCRAM-SHA-256 over the keys' stored verifiers, widened to several candidates
// (a lock and one of its key roles) because a client does not know which role its key has, nor,
// for second-model locks, which lock it opens.
namespace yelk::protocol {

// What a challenge may ask of a client at most; a server asking more is not followed.
inline constexpr std::size_t maxCandidates = 16;
inline constexpr std::uint32_t maxIterations = 1'000'000;

struct LoginCandidate
{
    std::int64_t slot = 0;
    store::KeyRole role = store::KeyRole::Read;
    std::vector<std::uint8_t> salt;
    std::uint32_t iterations = 0;
};

// A fresh random nonce in base64.
std::string makeNonce();

// The text both sides sign for one candidate:
// "r=<client nonce>,r=<nonce>,s=<salt in base64>,i=<iterations>,l=<slot>,k=<role>".
std::string authMessage(std::string_view clientNonce, std::string_view nonce,
                        const LoginCandidate& candidate);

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
// Throws ProtocolError for a malformed list or one asking more than the limits above.
std::vector<LoginCandidate> candidatesFromMessage(const Message& list);

} // namespace yelk::protocol
