#pragma once

#include "locks/Lock.h"
#include "protocol/Reply.h"
#include "protocol/Request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::netclient {

// The lock and key role a login was granted; the session holds one of the lock's seats.
struct Grant
{
    std::int64_t slot = 0;
    locks::KeyRole role = locks::KeyRole::Read;
    std::int32_t seats = 0;
    std::int32_t onLineUsers = 0; // this session included
    bool operator==(const Grant&) const = default;
};

// The client's side of one login without a socket: it says what to send and judges what comes
// back, and the caller carries the messages. A login asks for a challenge (start), proves the key
// for every candidate on this TLS connection (answer) and takes the grant only once the server's
// signature proves the server holds the key's verifier too (finish). A login token kept from an
// earlier login to the same server (KeptTokens) goes with the proofs, and is spent whatever the
// answer; the token a grant brings is kept for the next login.
class LoginExchange
{
public:
    // key must outlive the exchange; it is used for the proofs only and never sent.
    explicit LoginExchange(std::string_view key);

    // The login request, with a fresh client nonce.
    protocol::Login start();
    // The proofs answering challenge, made for the TLS connection whose channel binding data is
    // bindingData, with the token kept for the server of serverFingerprint if there is one. Throws
    // RefusedChallenge for a challenge this client must not follow (one without channel binding),
    // ProtocolError for one that does not answer this login.
    protocol::Proof answer(const protocol::Challenge& challenge, const std::vector<std::uint8_t>& bindingData,
                           const std::string& serverFingerprint);
    // The grant, once its signature is the one the key's candidate expects. Throws NetError
    // (Exchange) when it is not: the server may not be the one it claims to be.
    Grant finish(const protocol::LoggedIn& granted);
    // The proof was refused or went unanswered: the token it carried is spent all the same.
    void refused();

    // The token the proof carried, if any.
    const std::optional<std::vector<std::uint8_t>>& presentedToken() const { return m_token; }

private:
    void spendToken();

    std::string_view m_key;
    std::string m_clientNonce;
    std::string m_serverFingerprint;
    std::vector<protocol::LoginCandidate> m_candidates;
    // The signature the server must show for each candidate, in the challenge's order.
    std::vector<auth::Digest> m_signatures;
    std::optional<std::vector<std::uint8_t>> m_token;
};

} // namespace yelk::netclient
