#pragma once

#include "auth/Scram.h"
#include "locks/Lock.h"
#include "protocol/Request.h"
#include "protocol/ScramExchange.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yelk::server {

// What the server knows about one connection, from the handshake to its end.
struct SessionState
{
    std::uint64_t id = 0;
    std::string peer; // the client's address, without port: wrong keys and seat caps count per address
    std::chrono::system_clock::time_point connectedAt;
    // The TLS connection's channel binding as a login signs it (protocol::channelBindingText).
    std::string channelBinding;

    bool greeted = false;
    // The client as it describes itself at the handshake (printable, cut short); empty when not said.
    std::string client;
    std::string host;
    std::string process;

    // The locks a login may be granted on, chosen by the last open.
    locks::Model model = locks::Model::Classic;
    std::vector<std::int64_t> opened;

    struct Candidate
    {
        protocol::LoginCandidate candidate;
        auth::Verifier verifier;
    };
    struct Challenge
    {
        std::string clientNonce;
        std::string nonce;
        std::vector<Candidate> candidates;
    };
    std::optional<Challenge> challenge;

    using Proof = protocol::KeyProof;
    // The proofs of a login held back by the wrong-key throttle.
    std::optional<std::vector<Proof>> heldProofs;
    // While the session has no seat: when its connection is cut for not logging in. A proof is
    // never held past it; none: no such deadline.
    std::optional<std::chrono::steady_clock::time_point> loginDeadline;

    struct Grant
    {
        std::int64_t slot;
        locks::KeyRole role;
        std::chrono::system_clock::time_point since;
    };
    // The granted lock and role; a session with a grant holds one of that lock's seats.
    std::optional<Grant> grant;
};

} // namespace yelk::server
