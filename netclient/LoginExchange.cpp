/*
 * Carries one login through its steps as plain message values. start() makes the nonce that
 * answer() holds the challenge to; answer() stores the candidates and, in the same order, the
 * signature expected for each; finish() looks up the granted slot and role among them. The steps
 * therefore run in that order, and finish() or refused() settles the token that went with the
 * proofs.
 */
#include "netclient/LoginExchange.h"

#include "netclient/KeptTokens.h"
#include "netclient/NetError.h"

#include <sodium.h>

#include <algorithm>

namespace yelk::netclient {

namespace {

// KeptTokens holds a token's bytes as a string.
std::string tokenText(const std::vector<std::uint8_t>& token)
{
    return {token.begin(), token.end()};
}

} // namespace

LoginExchange::LoginExchange(std::string_view key) : m_key(key) {}

protocol::Login LoginExchange::start()
{
    m_clientNonce = protocol::makeNonce();
    return {m_clientNonce, std::string(protocol::channelBindingType)};
}

protocol::Proof LoginExchange::answer(const protocol::Challenge& challenge,
                                      const std::vector<std::uint8_t>& bindingData,
                                      const std::string& serverFingerprint)
{
    const std::string& nonce = challenge.nonce;
    // An empty client nonce means start() has not run; without that test the prefix check would
    // pass for any nonce. The challenge must also add something of its own, so a bare echo of the
    // client's nonce is refused.
    if (m_clientNonce.empty() || nonce.size() <= m_clientNonce.size() || !nonce.starts_with(m_clientNonce))
        throw protocol::ProtocolError("The challenge nonce does not extend this client's");
    // A login without channel binding could be relayed: never fall back to one.
    if (challenge.channelBinding != protocol::channelBindingType)
        throw protocol::RefusedChallenge("The challenge does not bind the login to the TLS connection");

    m_candidates = challenge.candidates;
    m_serverFingerprint = serverFingerprint;
    // Signatures pair with candidates by index, so leftovers from an earlier answer() would shift
    // every pair.
    m_signatures.clear();
    protocol::Proof proof;
    proof.channelBinding = protocol::channelBindingText(bindingData);
    for (const protocol::LoginCandidate& candidate : m_candidates) {
        // Each candidate needs its own proof, over both nonces and the channel binding. Only the
        // proof is sent; the expected signature stays here for finish().
        const auto answer = protocol::proveKey(
            m_key, protocol::authMessage(m_clientNonce, nonce, candidate, proof.channelBinding), candidate);
        proof.proofs.push_back({candidate.slot, candidate.role, answer.proof});
        m_signatures.push_back(answer.expectedSignature);
    }
    // A token from an earlier login to this server spares the wait after someone else's wrong keys
    // at this address. Each is presented once: the answer to a right key brings the next.
    if (const auto kept = KeptTokens::find(serverFingerprint, m_candidates))
        m_token.emplace(kept->begin(), kept->end());
    proof.token = m_token;
    return proof;
}

Grant LoginExchange::finish(const protocol::LoggedIn& granted)
{
    const Grant grant{granted.lock, granted.role, granted.seats, granted.onLineUsers};
    const auto match =
        std::ranges::find_if(m_candidates, [&grant](const protocol::LoginCandidate& candidate) {
            return candidate.slot == grant.slot && candidate.role == grant.role;
        });
    const auth::Digest* expected =
        match == m_candidates.end() ? nullptr
                                    : &m_signatures[static_cast<std::size_t>(match - m_candidates.begin())];
    const std::vector<std::uint8_t>& signature = granted.signature;
    // A lock and role that was never a candidate leaves expected null and fails like a bad
    // signature. The sizes must match first, because sodium_memcmp reads expected->size() bytes
    // from both buffers.
    if (!expected || signature.size() != expected->size() ||
        sodium_memcmp(signature.data(), expected->data(), expected->size()) != 0)
        throw NetError(Failure::Exchange,
                       "The lock server could not prove that it holds this lock's keys: it "
                       "may not be the server it claims to be");
    // KeptTokens changes only after the signature has matched, so an unproven server cannot plant
    // a token.
    spendToken();
    if (granted.token)
        KeptTokens::keep(m_serverFingerprint, grant.slot, grant.role, tokenText(*granted.token));
    return grant;
}

void LoginExchange::refused()
{
    spendToken();
}

void LoginExchange::spendToken()
{
    // m_token stays set, so presentedToken() still reports it afterwards.
    if (m_token)
        KeptTokens::drop(m_serverFingerprint, tokenText(*m_token));
}

} // namespace yelk::netclient
