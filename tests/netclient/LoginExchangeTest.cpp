/*
 * Plays a whole client login against a server half computed in memory. A LoginExchange starts it,
 * ServerSide builds a challenge from that login, answer() turns the challenge into proofs and
 * finish() or refused() ends the exchange. The first suite varies the server's key, the challenge
 * or the granted role and checks which failure comes out. The second follows a token through
 * successive exchanges that share the KeptTokens store. That store outlives a single exchange, so
 * both fixtures empty it around every case.
 */
#include "netclient/KeptTokens.h"
#include "netclient/LoginExchange.h"
#include "netclient/NetError.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

namespace yelk::netclient {
namespace {

using yelk::test::PrintTo;

constexpr std::string_view rightKey = "right key";
constexpr std::uint32_t iterations = 1000;
const std::string fingerprint = "AB:CD";
// Both halves must work from these same bytes. The client gets them through answer(), while
// signedText() reads them directly, so a difference would make the proofs disagree.
const std::vector<std::uint8_t> bindingData(32, 0x5A);

// The server's half of a login, as the lock server computes it, without a socket.
class ServerSide
{
public:
    // One verifier supplies the salt and iterations sent to the client as well as the keys used
    // for checking and signing, so the two halves agree exactly when their key texts do.
    explicit ServerSide(std::string_view storedKey) : m_verifier(auth::makeVerifier(storedKey, iterations)) {}

    protocol::Challenge challenge(const protocol::Login& login) const
    {
        // The nonce sent back is the client's own with six characters added, and the
        // NonceOnlyRepeated case cuts those six off again. ReadWrite stands first in the
        // candidates, which makes proofs.front() the ReadWrite proof.
        return {login.nonce + "server",
                login.channelBinding,
                {candidate(locks::KeyRole::ReadWrite), candidate(locks::KeyRole::Read)}};
    }
    bool proofHolds(const protocol::Login& login, const protocol::Challenge& challenge,
                    const protocol::KeyProof& proof) const
    {
        // The signed text is rebuilt for the role the proof itself names, so the same check serves
        // a proof for either candidate.
        return auth::checkClientProof(m_verifier, proof.proof, signedText(login, challenge, proof.role));
    }
    // The grant for role, signed with this side's verifier.
    protocol::LoggedIn granted(const protocol::Login& login, const protocol::Challenge& challenge,
                               locks::KeyRole role, std::optional<std::vector<std::uint8_t>> token) const
    {
        // The role is signed whether or not the challenge still offers it. GrantForARoleNotOffered
        // relies on this: its signature comes from the right key, and the client must still reject
        // the grant.
        const auth::Digest signature =
            auth::serverSignature(m_verifier.serverKey, signedText(login, challenge, role));
        // The 3 and 1 are arbitrary marks that the expected Grant in the test repeats. A change
        // here must be made there too.
        return {slot, role, {signature.begin(), signature.end()}, 3, 1, std::move(token)};
    }

    static constexpr std::int64_t slot = 7;

private:
    // The candidates differ in role alone; slot, salt and iterations are the same for both.
    protocol::LoginCandidate candidate(locks::KeyRole role) const
    {
        return {slot, role, m_verifier.salt, m_verifier.iterations};
    }
    // Takes the nonce from the challenge as the client received it, after any alteration, but
    // builds the candidate anew instead of looking it up in the challenge. It therefore also works
    // for a candidate that a case has removed.
    std::string signedText(const protocol::Login& login, const protocol::Challenge& challenge,
                           locks::KeyRole role) const
    {
        return protocol::authMessage(login.nonce, challenge.nonce, candidate(role),
                                     protocol::channelBindingText(bindingData));
    }

    auth::Verifier m_verifier;
};

// One login from start to finish, with the server side as the case has it.
struct LoginCase
{
    std::string name;
    std::string serverKey = std::string(rightKey); // the key the server's verifier holds
    // Runs on the challenge before the client sees it. The default is a lambda that does nothing,
    // because calling an empty std::function would throw.
    std::function<void(protocol::Challenge&)> alterChallenge = [](protocol::Challenge&) {};
    locks::KeyRole grantedRole = locks::KeyRole::ReadWrite;
    std::string fault = {}; // empty: granted
    // Expects the more specific RefusedChallenge, not just any ProtocolError.
    bool refusedChallenge = false;
};

class LoginExchangeTest : public testing::TestWithParam<LoginCase>
{
protected:
    void SetUp() override { KeptTokens::forgetAll(); }
    void TearDown() override { KeptTokens::forgetAll(); }
};

TEST_P(LoginExchangeTest, GrantsOnlyWhatTheServerProvesItMayGrant)
{
    const LoginCase& c = GetParam();
    const ServerSide server(c.serverKey);
    LoginExchange exchange(rightKey);
    const protocol::Login login = exchange.start();
    EXPECT_EQ(login.channelBinding, protocol::channelBindingType);
    protocol::Challenge challenge = server.challenge(login);
    c.alterChallenge(challenge);
    // Either client step may throw. The altered nonces and channel bindings are for answer() to
    // notice, while a wrong server key or a role not offered shows only once finish() gets the
    // grant.
    try {
        const protocol::Proof proof = exchange.answer(challenge, bindingData, fingerprint);
        // One proof is due per candidate, so a challenge cut down to one candidate gets one proof.
        // This has to be an ASSERT, since front() below needs a proof to be there.
        ASSERT_EQ(proof.proofs.size(), challenge.candidates.size());
        EXPECT_EQ(proof.channelBinding, protocol::channelBindingText(bindingData));
        // With "another key" the proof must fail on the server. The test goes on to send a grant
        // all the same, to see that the client refuses a server that cannot sign with the right
        // key.
        EXPECT_EQ(server.proofHolds(login, challenge, proof.proofs.front()), c.serverKey == rightKey);
        const Grant grant = exchange.finish(server.granted(login, challenge, c.grantedRole, std::nullopt));
        EXPECT_TRUE(c.fault.empty()) << "granted";
        EXPECT_EQ(grant, (Grant{ServerSide::slot, c.grantedRole, 3, 1}));
    } catch (const protocol::ProtocolError& error) {
        // An empty fault is found in any text, so this line alone would let an unexpected failure
        // pass; the check that fault is not empty catches that.
        EXPECT_NE(std::string_view(error.what()).find(c.fault), std::string_view::npos) << error.what();
        EXPECT_FALSE(c.fault.empty()) << error.what();
        // The handler takes the base class and what derives from it, so the cast is what tells a
        // refused challenge from other protocol errors.
        EXPECT_EQ(dynamic_cast<const protocol::RefusedChallenge*>(&error) != nullptr, c.refusedChallenge);
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::Exchange);
        EXPECT_NE(std::string_view(error.what()).find(c.fault), std::string_view::npos) << error.what();
        EXPECT_FALSE(c.fault.empty()) << error.what();
    }
}

// The default case grants ReadWrite, the first candidate, and the next one grants Read, the
// second. NonceNotExtended drops the client's part and leaves "server"; NonceOnlyRepeated keeps
// the client's part and adds nothing. Both must fail, because the server has to repeat the
// client's nonce and also extend it.
INSTANTIATE_TEST_SUITE_P(
    Logins, LoginExchangeTest,
    testing::Values(
        LoginCase{"RightKey"},
        LoginCase{"RightKeyAsTheSecondCandidate", std::string(rightKey), [](protocol::Challenge&) {},
                  locks::KeyRole::Read},
        LoginCase{"ServerOfAnotherKey", "another key", [](protocol::Challenge&) {}, locks::KeyRole::ReadWrite,
                  "could not prove that it holds this lock's keys"},
        LoginCase{"GrantForARoleNotOffered", std::string(rightKey),
                  [](protocol::Challenge& challenge) { challenge.candidates.pop_back(); },
                  locks::KeyRole::Read, "could not prove that it holds this lock's keys"},
        LoginCase{"NonceNotExtended", std::string(rightKey),
                  [](protocol::Challenge& challenge) { challenge.nonce = "server"; },
                  locks::KeyRole::ReadWrite, "does not extend this client's"},
        LoginCase{"NonceOnlyRepeated", std::string(rightKey),
                  [](protocol::Challenge& challenge) { challenge.nonce.resize(challenge.nonce.size() - 6); },
                  locks::KeyRole::ReadWrite, "does not extend this client's"},
        LoginCase{"NoChannelBinding", std::string(rightKey),
                  [](protocol::Challenge& challenge) { challenge.channelBinding.clear(); },
                  locks::KeyRole::ReadWrite, "does not bind the login to the TLS connection", true},
        LoginCase{"AnotherChannelBinding", std::string(rightKey),
                  [](protocol::Challenge& challenge) { challenge.channelBinding = "tls-unique"; },
                  locks::KeyRole::ReadWrite, "does not bind the login to the TLS connection", true}),
    [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

// A login token: presented once with the proofs, spent whatever the answer, and the one a grant
// brings kept for the next login.
struct TokenCase
{
    std::string name;
    bool keptBefore = false;
    bool granted = false;     // else the proof was refused (wrong key, tryLater, no answer)
    bool grantBrings = false; // the grant carries the next token
    // Follows from the two flags above: true only where a grant came and brought a token.
    bool keptAfter = false;   // the grant's token is kept for the next login
};

class LoginTokenTest : public testing::TestWithParam<TokenCase>
{
protected:
    void SetUp() override { KeptTokens::forgetAll(); }
    void TearDown() override { KeptTokens::forgetAll(); }
};

TEST_P(LoginTokenTest, IsPresentedOnceAndReplacedByTheNext)
{
    const TokenCase& c = GetParam();
    // The two tokens have equal length but different bytes, so the comparisons below tell which
    // one was presented.
    const std::vector<std::uint8_t> oldToken(40, 1);
    const std::vector<std::uint8_t> newToken(40, 2);
    // The token is kept under Read although the challenge lists ReadWrite first, so answer() has
    // to find it for a candidate that is not the first.
    if (c.keptBefore)
        KeptTokens::keep(fingerprint, ServerSide::slot, locks::KeyRole::Read,
                         {oldToken.begin(), oldToken.end()});

    const ServerSide server(rightKey);
    LoginExchange exchange(rightKey);
    const protocol::Login login = exchange.start();
    const protocol::Challenge challenge = server.challenge(login);
    const protocol::Proof proof = exchange.answer(challenge, bindingData, fingerprint);
    EXPECT_EQ(proof.token, c.keptBefore ? std::optional(oldToken) : std::nullopt);
    if (c.granted)
        exchange.finish(server.granted(login, challenge, locks::KeyRole::ReadWrite,
                                       c.grantBrings ? std::optional(newToken) : std::nullopt));
    else
        exchange.refused();

    // A second login with the same fingerprint shows what the first one left in the store. After a
    // refusal it must present nothing, even though no grant replaced the old token.
    LoginExchange next(rightKey);
    const protocol::Login nextLogin = next.start();
    const protocol::Proof nextProof = next.answer(server.challenge(nextLogin), bindingData, fingerprint);
    EXPECT_EQ(nextProof.token, c.keptAfter ? std::optional(newToken) : std::nullopt);
    // Kept for the server it came from only.
    LoginExchange elsewhere(rightKey);
    const protocol::Login otherLogin = elsewhere.start();
    EXPECT_EQ(elsewhere.answer(server.challenge(otherLogin), bindingData, "EF:01").token, std::nullopt);
}

// The flags are keptBefore, granted, grantBrings and keptAfter. In KeptAndReplacedByTheGrant the
// first login presents the bytes of 1 and the second the bytes of 2.
INSTANTIATE_TEST_SUITE_P(Tokens, LoginTokenTest,
                         testing::Values(TokenCase{"NoneKeptNoneBrought", false, true, false, false},
                                         TokenCase{"NoneKeptOneBrought", false, true, true, true},
                                         TokenCase{"KeptAndReplacedByTheGrant", true, true, true, true},
                                         TokenCase{"KeptAndSpentByAGrantWithoutNext", true, true, false,
                                                   false},
                                         TokenCase{"KeptAndSpentByARefusal", true, false, false, false}),
                         [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::netclient
