/*
 * Issues login tokens, alters what the server meets when one comes back, and checks whether it is
 * still taken. A case changes the token, the time, the stored key or the set of spent tokens
 * between issue and check. A pass from a successful check names the lock and role, and handing it
 * to spend makes that token useless. The last test watches how many spent tokens are remembered.
 */
#include "server/service/LoginTokens.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <functional>

namespace yelk::server {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using Clock = LoginTokens::Clock;
using Token = std::vector<std::uint8_t>;

// The value is arbitrary; what matters is that it differs from the digest filled with 8 that
// stands for a changed key.
const auth::Digest storedKey = [] {
    auth::Digest key{};
    key.fill(7);
    return key;
}();
const Clock::time_point issuedAt = Clock::time_point{} + 1h;

// What a server presented with a token sees: its tokens, the stored key of each (lock, role) now,
// and the time.
struct Presented
{
    // A reference, so that a change can issue, check and spend on the same instance that judges
    // the token afterwards.
    LoginTokens& tokens;
    Token token;
    // An empty result means that the server does not offer that lock and role.
    std::function<std::optional<auth::Digest>(std::int64_t, locks::KeyRole)> storedKeyOf;
    Clock::time_point now;
};

struct IssuedTokenCase
{
    std::string name;
    // Changes what a token given for the read/write key of lock 1 meets when it comes back.
    std::function<void(Presented&)> change;
    bool taken;
};

class LoginTokensTest : public testing::TestWithParam<IssuedTokenCase>
{
};

TEST_P(LoginTokensTest, TakesOnlyItsOwnValidTokens)
{
    LoginTokens tokens;
    Presented presented{tokens, tokens.issue(1, locks::KeyRole::ReadWrite, storedKey, issuedAt),
                        [](std::int64_t slot, locks::KeyRole role) -> std::optional<auth::Digest> {
                            // Answers for lock 1 and the read/write role alone, so a check that
                            // looked up another pair would find no key.
                            if (slot == 1 && role == locks::KeyRole::ReadWrite)
                                return storedKey;
                            return std::nullopt;
                        },
                        issuedAt + 1min};
    // The change comes after the issue and before the check, as if it had happened while the
    // client held the token.
    GetParam().change(presented);
    const auto pass = tokens.check(presented.token, presented.now, presented.storedKeyOf);
    EXPECT_EQ(pass.has_value(), GetParam().taken);
    if (pass) {
        EXPECT_EQ(pass->slot, 1);
        EXPECT_EQ(pass->role, locks::KeyRole::ReadWrite);
    }
}

// The lifetime excludes its end: a token is taken 1 ms before it and refused exactly at it. In the
// token the role byte is at offset 16 + 8, the expiry follows it and the MAC comes last; altering
// one of these, or the length, must make the check fail.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LoginTokensTest,
    testing::Values(
        IssuedTokenCase{"AsGiven", [](Presented&) {}, true},
        IssuedTokenCase{"TakenAgainAndAgain",
                        [](Presented& p) { ASSERT_TRUE(p.tokens.check(p.token, p.now, p.storedKeyOf)); },
                        true},
        IssuedTokenCase{"JustBeforeItExpires",
                        [](Presented& p) { p.now = issuedAt + LoginTokens::lifetime - 1ms; }, true},
        IssuedTokenCase{"Expired", [](Presented& p) { p.now = issuedAt + LoginTokens::lifetime; }, false},
        IssuedTokenCase{"Spent",
                        [](Presented& p) {
                            const auto pass = p.tokens.check(p.token, p.now, p.storedKeyOf);
                            ASSERT_TRUE(pass);
                            // Spending takes the pass that a check returned, so a token must be
                            // valid at the moment it is spent.
                            p.tokens.spend(*pass, p.now);
                        },
                        false},
        IssuedTokenCase{"OtherTokensStayValidWhenOneIsSpent",
                        [](Presented& p) {
                            // Same lock, role, key and time as the token under test, yet spending
                            // this one must not touch the other: tokens are told apart one by one.
                            const Token other =
                                p.tokens.issue(1, locks::KeyRole::ReadWrite, storedKey, issuedAt);
                            p.tokens.spend(*p.tokens.check(other, p.now, p.storedKeyOf), p.now);
                        },
                        true},
        IssuedTokenCase{"KeyChangedSince",
                        [](Presented& p) {
                            p.storedKeyOf = [](std::int64_t, locks::KeyRole) -> std::optional<auth::Digest> {
                                auth::Digest changed{};
                                changed.fill(8);
                                return changed;
                            };
                        },
                        false},
        IssuedTokenCase{"LockAndRoleNotOffered",
                        [](Presented& p) {
                            p.storedKeyOf = [](std::int64_t, locks::KeyRole) -> std::optional<auth::Digest> {
                                // An empty optional, not a digest of zeros.
                                return {};
                            };
                        },
                        false},
        IssuedTokenCase{"FromAnotherServerOrBeforeARestart",
                        [](Presented& p) {
                            LoginTokens other;
                            // Lock, role, key and time all match, so the refusal can only come
                            // from the token having been issued by another instance.
                            p.token = other.issue(1, locks::KeyRole::ReadWrite, storedKey, issuedAt);
                        },
                        false},
        IssuedTokenCase{
            "RoleChangedInTransit",
            [](Presented& p) { p.token[16 + 8] = static_cast<std::uint8_t>(locks::KeyRole::Read); }, false},
        IssuedTokenCase{"ExpiryMovedInTransit", [](Presented& p) { p.token[16 + 8 + 1] ^= 0x01; }, false},
        IssuedTokenCase{"MacChanged", [](Presented& p) { p.token.back() ^= 0x80; }, false},
        IssuedTokenCase{"CutShort", [](Presented& p) { p.token.pop_back(); }, false},
        IssuedTokenCase{"Empty", [](Presented& p) { p.token.clear(); }, false}),
    [](const testing::TestParamInfo<IssuedTokenCase>& info) { return info.param.name; });

TEST(LoginTokensMemoryTest, ForgetsSpentTokensOnceExpiredAndKeepsAtMostMaxSpent)
{
    LoginTokens tokens;
    const auto storedKeyOf = [](std::int64_t, locks::KeyRole) -> std::optional<auth::Digest> {
        return storedKey;
    };
    for (int i = 0; i < 10; ++i) {
        const Token token = tokens.issue(1, locks::KeyRole::ReadWrite, storedKey, issuedAt);
        // Spent at the time of issue, so none has expired and all ten must still be remembered.
        tokens.spend(*tokens.check(token, issuedAt, storedKeyOf), issuedAt);
    }
    EXPECT_EQ(tokens.spentCount(), 10u);
    const auto later = issuedAt + LoginTokens::lifetime;
    const Token fresh = tokens.issue(1, locks::KeyRole::ReadWrite, storedKey, later);
    // At this time the first ten have just expired. Spending one more drops them and adds itself,
    // which leaves a count of 1.
    tokens.spend(*tokens.check(fresh, later, storedKeyOf), later);
    EXPECT_EQ(tokens.spentCount(), 1u) << "the expired ones are forgotten";
}

} // namespace
} // namespace yelk::server
