#pragma once

#include "server/service/LoginThrottle.h"
#include "server/service/SessionState.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace yelk::server {

// What the proofs of one login say. A client proves its one key for every candidate, because it
// does not know which lock and role the key has, so proofs that do not match are normal. When one
// proof is right, the server knows the client's ClientKey and can work out the proof that key
// gives for every other candidate of the same salt: a proof that differs was made with another
// key, a guess, and counts as a wrong key. A store makes all its verifiers with one salt, so an
// honest client's proofs are all accounted for. A login that opens nothing counts as one wrong
// key, however many proofs it sent: each candidate's key was tried once.
struct ProofJudgement
{
    // The first candidate, in the challenge's order, whose proof is right.
    std::optional<std::size_t> opened;
    // Wrong keys, the lock they were tried on, and whether proofs could not be checked
    // (LoginThrottle::Outcome::openedTopRole is left to the caller, who knows the roles).
    LoginThrottle::Outcome outcome;
};

// The proofs sign channelBinding, the binding text of the connection they came on.
ProofJudgement judgeProofs(const SessionState::Challenge& challenge, std::string_view channelBinding,
                           const std::vector<SessionState::Proof>& proofs);

} // namespace yelk::server
