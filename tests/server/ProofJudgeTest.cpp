#include "server/service/ProofJudge.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <map>

namespace yelk::server {

using namespace protocol;
namespace {

using yelk::test::PrintTo;

using locks::KeyRole;

// A candidate of a challenge: its lock, role, the key it was made from and its salt's name.
struct CandidateKey
{
    std::int64_t slot;
    KeyRole role;
    std::string key;
    std::string salt = "store";
};
// The key a client proves for one candidate.
struct GivenKey
{
    std::int64_t slot;
    KeyRole role;
    std::string key;
};

struct ProofCase
{
    std::string name;
    std::vector<CandidateKey> candidates;
    std::vector<GivenKey> given;
    std::optional<std::size_t> opened;
    unsigned wrongKeys;
    std::optional<std::int64_t> wrongLock;
    bool unverified = false;
};

class ProofJudgeTest : public testing::TestWithParam<ProofCase>
{
};

TEST_P(ProofJudgeTest, TellsOneKeysProofsFromGuesses)
{
    const ProofCase& c = GetParam();
    std::map<std::string, std::vector<std::uint8_t>> salts;
    SessionState::Challenge challenge{"client", "client-server", {}};
    const std::string binding = "binding";
    for (const CandidateKey& entry : c.candidates) {
        auto& salt = salts[entry.salt];
        if (salt.empty())
            salt = auth::randomSalt();
        // Few iterations keep the test quick; the judge does not depend on their number.
        const auth::Verifier verifier = auth::makeVerifier(entry.key, salt, 2);
        challenge.candidates.push_back(
            {{entry.slot, entry.role, verifier.salt, verifier.iterations}, verifier});
    }
    std::vector<SessionState::Proof> proofs;
    for (const GivenKey& given : c.given) {
        const auto candidate = std::ranges::find_if(challenge.candidates, [&](const auto& entry) {
            return entry.candidate.slot == given.slot && entry.candidate.role == given.role;
        });
        ASSERT_NE(candidate, challenge.candidates.end());
        const auto text = authMessage(challenge.clientNonce, challenge.nonce, candidate->candidate, binding);
        proofs.push_back({given.slot, given.role, proveKey(given.key, text, candidate->candidate).proof});
    }

    const ProofJudgement judgement = judgeProofs(challenge, binding, proofs);
    EXPECT_EQ(judgement.opened, c.opened);
    EXPECT_EQ(judgement.outcome.wrongKeys, c.wrongKeys);
    EXPECT_EQ(judgement.outcome.wrongLock, c.wrongLock);
    EXPECT_EQ(judgement.outcome.unverified, c.unverified);
}

const std::string storedReadKey = "1111111111111111";
const std::string storedReadWriteKey = "2222222222222222";
const std::string wrongGuess = "3333333333333333";
const std::string otherGuess = "4444444444444444";
const std::vector<CandidateKey> classicLock{{1, KeyRole::ReadWrite, storedReadWriteKey},
                                            {1, KeyRole::Read, storedReadKey}};
const std::vector<CandidateKey> classicLockOfTwoSalts{{1, KeyRole::ReadWrite, storedReadWriteKey, "old"},
                                                      {1, KeyRole::Read, storedReadKey}};
const std::vector<CandidateKey> threeOmbrixLocks{{4, KeyRole::User, "5555555555555555"},
                                                 {5, KeyRole::User, "6666666666666666"},
                                                 {6, KeyRole::User, storedReadKey}};

INSTANTIATE_TEST_SUITE_P(
    Logins, ProofJudgeTest,
    testing::Values(
        ProofCase{"TopRoleKey",
                  classicLock,
                  {{1, KeyRole::ReadWrite, storedReadWriteKey}, {1, KeyRole::Read, storedReadWriteKey}},
                  0,
                  0,
                  std::nullopt},
        ProofCase{"ReadKeyProvedForBothRoles",
                  classicLock,
                  {{1, KeyRole::ReadWrite, storedReadKey}, {1, KeyRole::Read, storedReadKey}},
                  1,
                  0,
                  std::nullopt},
        ProofCase{"GuessBesideARightReadProof",
                  classicLock,
                  {{1, KeyRole::ReadWrite, wrongGuess}, {1, KeyRole::Read, storedReadKey}},
                  1,
                  1,
                  1},
        ProofCase{"OneWrongKeyForEveryCandidate",
                  classicLock,
                  {{1, KeyRole::ReadWrite, wrongGuess}, {1, KeyRole::Read, wrongGuess}},
                  std::nullopt,
                  1,
                  1},
        ProofCase{"TwoGuessesBesideARightProof",
                  threeOmbrixLocks,
                  {{4, KeyRole::User, wrongGuess},
                   {5, KeyRole::User, otherGuess},
                   {6, KeyRole::User, storedReadKey}},
                  2,
                  2,
                  std::nullopt},
        ProofCase{"LoginThatOpensNothingCountsOnce",
                  classicLock,
                  {{1, KeyRole::ReadWrite, wrongGuess}, {1, KeyRole::Read, otherGuess}},
                  std::nullopt,
                  1,
                  1},
        ProofCase{"NoProofs", classicLock, {}, std::nullopt, 1, std::nullopt},
        ProofCase{
            "OneWrongKeyOverSeveralLocks",
            threeOmbrixLocks,
            {{4, KeyRole::User, wrongGuess}, {5, KeyRole::User, wrongGuess}, {6, KeyRole::User, wrongGuess}},
            std::nullopt,
            1,
            std::nullopt},
        ProofCase{"RightKeyForTheLastOfSeveralLocks",
                  threeOmbrixLocks,
                  {{4, KeyRole::User, storedReadKey},
                   {5, KeyRole::User, storedReadKey},
                   {6, KeyRole::User, storedReadKey}},
                  2,
                  0,
                  std::nullopt},
        ProofCase{"ProofOfAnotherSaltCannotBeChecked",
                  classicLockOfTwoSalts,
                  {{1, KeyRole::ReadWrite, wrongGuess}, {1, KeyRole::Read, storedReadKey}},
                  1,
                  0,
                  std::nullopt,
                  true},
        ProofCase{"WrongKeyOverTwoSaltsCountsOnce",
                  classicLockOfTwoSalts,
                  {{1, KeyRole::ReadWrite, wrongGuess}, {1, KeyRole::Read, wrongGuess}},
                  std::nullopt,
                  1,
                  1}),
    [](const testing::TestParamInfo<ProofCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::server
