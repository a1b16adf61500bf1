/*
 * Judges the proofs of one login attempt against the candidates of its challenge. checkProofs
 * pairs each candidate with its proof and verifies it; judgeProofs takes the first right one and
 * recovers the client key from it. With that key it works out what the other proofs should have
 * been, which separates normal mismatches from guesses. Nothing is kept between calls.
 */
#include "server/service/ProofJudge.h"

#include <sodium.h>

#include <algorithm>
#include <set>

namespace yelk::server {

using namespace protocol;

namespace {

// One proof given for a candidate of the challenge.
struct CheckedProof
{
    const SessionState::Candidate* candidate;
    const auth::Digest* proof;
    std::string signedText;
    bool right;
};

// Walks the candidates, not the proofs, so the result keeps the challenge's order, a proof naming
// no candidate is ignored, and of two proofs for one slot and role the first counts. The result
// points into challenge and proofs, which must outlive it.
std::vector<CheckedProof> checkProofs(const SessionState::Challenge& challenge,
                                      std::string_view channelBinding,
                                      const std::vector<SessionState::Proof>& proofs)
{
    std::vector<CheckedProof> checked;
    for (const SessionState::Candidate& entry : challenge.candidates) {
        const LoginCandidate& candidate = entry.candidate;
        const auto given = std::ranges::find_if(proofs, [&candidate](const SessionState::Proof& proof) {
            return proof.slot == candidate.slot && proof.role == candidate.role;
        });
        if (given == proofs.end())
            continue;
        std::string signedText =
            authMessage(challenge.clientNonce, challenge.nonce, candidate, channelBinding);
        const bool right = auth::checkClientProof(entry.verifier, given->proof, signedText);
        checked.push_back({&entry, &given->proof, std::move(signedText), right});
    }
    return checked;
}

// A client key is derived from both salt and iteration count, so it predicts only proofs made
// under the same pair.
bool sameSalt(const auth::Verifier& a, const auth::Verifier& b)
{
    return a.salt == b.salt && a.iterations == b.iterations;
}

void noteWrongLocks(LoginThrottle::Outcome& outcome, const std::set<std::int64_t>& locks)
{
    // With several locks the wrong keys cannot be pinned on one, so wrongLock stays unset.
    if (locks.size() == 1)
        outcome.wrongLock = *locks.begin();
}

} // namespace

ProofJudgement judgeProofs(const SessionState::Challenge& challenge, std::string_view channelBinding,
                           const std::vector<SessionState::Proof>& proofs)
{
    const std::vector<CheckedProof> checked = checkProofs(challenge, channelBinding, proofs);
    ProofJudgement judgement;
    std::set<std::int64_t> wrongLocks;
    const auto right = std::ranges::find_if(checked, &CheckedProof::right);
    if (right == checked.end()) {
        // Set even when checked is empty: sending no usable proof costs as much as a wrong key.
        judgement.outcome.wrongKeys = 1;
        for (const CheckedProof& proof : checked)
            wrongLocks.insert(proof.candidate->candidate.slot);
        noteWrongLocks(judgement.outcome, wrongLocks);
        return judgement;
    }

    // The candidate pointer points into challenge.candidates, so its distance from the start is
    // its index: the third candidate gives 2.
    judgement.opened = static_cast<std::size_t>(right->candidate - challenge.candidates.data());
    const auth::Verifier& opened = right->candidate->verifier;
    auth::Digest clientKey = auth::recoverClientKey(opened, *right->proof, right->signedText);
    for (const CheckedProof& proof : checked) {
        if (proof.right)
            continue;
        if (!sameSalt(proof.candidate->verifier, opened)) {
            judgement.outcome.unverified = true;
            continue;
        }
        // The proof the right key gives for this candidate, as the client computes it.
        const auth::Digest expected = auth::proofFromClientKey(clientKey, proof.signedText);
        if (!auth::constantTimeEqual(expected, *proof.proof)) {
            // Counts per proof, not per lock: two differing proofs for slot 4 give wrongKeys 2 and
            // wrongLock 4; one each for slots 4 and 5 gives 2 and no wrongLock.
            ++judgement.outcome.wrongKeys;
            wrongLocks.insert(proof.candidate->candidate.slot);
        }
    }
    // The client key is enough to make proofs for every candidate of this salt, so it must not
    // linger on the stack.
    sodium_memzero(clientKey.data(), clientKey.size());
    noteWrongLocks(judgement.outcome, wrongLocks);
    return judgement;
}

} // namespace yelk::server
