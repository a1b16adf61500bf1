/*
 * Replays scripted attempts against a LoginThrottle and compares the hold it gives with the
 * expected one. Time is passed in with each call, so a case can span seconds or a whole quiet
 * spell without sleeping. Each case is a list of steps run in order on a fresh throttle: an
 * attempt books a turn, and a settlement reports how that attempt ended and so shapes the later
 * holds. A separate test fills the throttle past its limit of addresses.
 */
#include "server/service/LoginThrottle.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <vector>

namespace yelk::server {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using Outcome = LoginThrottle::Outcome;

// One call on the throttle. The fields expectedHold and outcome are each used by some kinds only:
// holds belong to Attempt and Deferred, outcomes to Settle and Charge.
struct Step
{
    enum Kind
    {
        Attempt,  // admit, expecting a hold
        Settle,   // settle one admitted attempt with an outcome
        Deferred, // admit with a longest wait its turn is beyond, expecting that wait
        Charge    // count an outcome judged outside the pace
    } kind;
    std::string address;
    // Offset from the start of the case, not from the step before it.
    Clock::duration at;
    std::chrono::milliseconds expectedHold{0};
    Outcome outcome{};
};

// After seven wrong keys the turn is at 3000 ms, so at 0 and 500 ms the waits of 3000 and 2500 ms
// exceed this limit. At 1000 ms the wait is exactly 2000 ms, which a plain attempt books; the next
// turn is then at 6000 ms, a wait of 5000 ms. Had a deferred attempt booked a turn, that one would
// have come later.
constexpr std::chrono::milliseconds longestWait{2000};

Step attempt(const std::string& address, Clock::duration at, std::chrono::milliseconds hold)
{
    return {Step::Attempt, address, at, hold};
}
Step settle(const std::string& address, Clock::duration at, Outcome outcome)
{
    return {Step::Settle, address, at, 0ms, outcome};
}
Step deferred(const std::string& address, Clock::duration at, std::chrono::milliseconds wait)
{
    return {Step::Deferred, address, at, wait};
}
Step charge(const std::string& address, Clock::duration at, Outcome outcome)
{
    return {Step::Charge, address, at, 0ms, outcome};
}
// An attempt that is let through at once and settled with outcome.
std::vector<Step> tried(const std::string& address, Clock::duration at, Outcome outcome)
{
    return {attempt(address, at, 0ms), settle(address, at, outcome)};
}

// The count stands for several wrong keys in one settlement. An empty lock means that the guesses
// belong to no known lock, as for an attempt that was abandoned.
Outcome wrongKeys(unsigned count, std::optional<std::int64_t> lock)
{
    Outcome outcome;
    outcome.wrongKeys = count;
    outcome.wrongLock = lock;
    return outcome;
}
// A top role login wipes the guesses only if they were all at its own lock. With one guess at lock
// 1 and one at lock 2, the key of lock 1 leaves both counted, so the next hold is 500 ms.
Outcome openedTopRole(std::int64_t lock)
{
    Outcome outcome;
    outcome.openedTopRole = lock;
    return outcome;
}
// These hold later attempts but never raise the delay: the turns come at 0, 250, 500 and 750 ms,
// where wrong keys would have doubled the gap. An attempt at 300 ms therefore waits 200 ms for the
// turn at 500 ms.
Outcome unverifiedProofs()
{
    Outcome outcome;
    outcome.unverified = true;
    return outcome;
}

const Outcome wrongKeyOnLock1 = wrongKeys(1, 1);
const Outcome wrongKeyOnLock2 = wrongKeys(1, 2);
const Outcome topRoleOfLock1 = openedTopRole(1);
// A default outcome carries no wrong key and no top role: a login that succeeded but earns no
// forgetting.
const Outcome lesserRole{};
const Outcome unverified = unverifiedProofs();

struct ThrottleCase
{
    std::string name;
    std::vector<Step> steps;
};

// Joins step lists so that a case reads in the order it happens; the left list is taken by value
// and extended.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LoginThrottleTest : public testing::TestWithParam<ThrottleCase>
{
};

TEST_P(LoginThrottleTest, HoldsAttemptsAfterWrongKeys)
{
    LoginThrottle throttle;
    const Clock::time_point start{};
    int index = 0;
    for (const Step& step : GetParam().steps) {
        const auto now = start + step.at;
        if (step.kind == Step::Attempt) {
            // Called without a longest wait, admit returns the hold itself, and the attempt takes
            // its turn however long that is.
            EXPECT_EQ(throttle.admit(step.address, now), Clock::duration(step.expectedHold))
                << "step " << index;
        } else if (step.kind == Step::Deferred) {
            // With a longest wait, admit answers whether the attempt was let in and, if not, how
            // long its turn is away.
            const auto admission = throttle.admit(step.address, now, longestWait);
            EXPECT_FALSE(admission.admitted) << "step " << index;
            EXPECT_EQ(admission.wait, Clock::duration(step.expectedHold)) << "step " << index;
        } else if (step.kind == Step::Charge) {
            // A charge has no attempt before it, whereas settle closes one that was admitted.
            throttle.charge(step.address, step.outcome, now);
        } else {
            throttle.settle(step.address, step.outcome, now);
        }
        ++index;
    }
}

const std::string a = "192.0.2.1";
const std::string b = "192.0.2.2";

// The delay is 250 ms after one wrong key and doubles with each further one up to 3000 ms. An
// attempt still in flight counts as wrong until settled: at 0 ms the turns go to 0, 250 and 750
// ms, and the fourth is at 1750 ms, which is 1650 ms away at 100 ms. A charge at 300 ms as the
// third wrong key puts the next turn at 1300 ms. IPv6 addresses that share their first four groups
// are paced as one. After a quiet spell a wrong key costs 250 ms again, where a fourth would have
// cost 2000 ms.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoginThrottleTest,
    testing::Values(
        ThrottleCase{"FirstAttemptIsNotHeld", {attempt(a, 0ms, 0ms)}},
        ThrottleCase{"DelayDoublesWithEachWrongKey",
                     tried(a, 0ms, wrongKeyOnLock1) +
                         std::vector{attempt(a, 0ms, 250ms), settle(a, 250ms, wrongKeyOnLock1),
                                     attempt(a, 250ms, 500ms), settle(a, 750ms, wrongKeyOnLock1),
                                     attempt(a, 750ms, 1000ms), settle(a, 1750ms, wrongKeyOnLock1),
                                     attempt(a, 1750ms, 2000ms)}},
        ThrottleCase{"DelayIsCapped", tried(a, 0ms, wrongKeys(7, 1)) + std::vector{attempt(a, 0ms, 3000ms)}},
        ThrottleCase{"AttemptsInFlightCountAsWrongKeys",
                     {attempt(a, 0ms, 0ms), attempt(a, 0ms, 250ms), attempt(a, 0ms, 750ms),
                      attempt(a, 100ms, 1650ms)}},
        ThrottleCase{"ParallelAttemptsGainNothingOverOneAtATime",
                     {attempt(a, 0ms, 0ms), attempt(a, 0ms, 250ms), settle(a, 0ms, wrongKeyOnLock1),
                      settle(a, 250ms, wrongKeyOnLock1), attempt(a, 250ms, 500ms)}},
        ThrottleCase{"RightKeyLeavesNoRecord",
                     tried(a, 0ms, topRoleOfLock1) + std::vector{attempt(a, 0ms, 0ms)}},
        ThrottleCase{"LesserRoleLoginIsNotHeldAfterwards",
                     tried(a, 0ms, lesserRole) + std::vector{attempt(a, 0ms, 0ms)}},
        ThrottleCase{"WaitingOutTheDelayIsNotHeld",
                     tried(a, 0ms, wrongKeyOnLock1) + std::vector{attempt(a, 400ms, 0ms)}},
        ThrottleCase{"OtherAddressesAreNotHeld",
                     tried(a, 0ms, wrongKeys(2, 1)) + std::vector{attempt(b, 0ms, 0ms)}},
        ThrottleCase{"OneIpv6HostIsOneAddress", tried("2001:db8:1:2::1", 0ms, wrongKeyOnLock1) +
                                                    std::vector{attempt("2001:db8:1:2:ffff::9", 0ms, 250ms),
                                                                attempt("2001:db8:1:3::1", 0ms, 0ms)}},
        ThrottleCase{"TopRoleKeyOfTheGuessedLockForgetsTheAddress", tried(a, 0ms, wrongKeys(2, 1)) +
                                                                        tried(a, 3s, topRoleOfLock1) +
                                                                        std::vector{attempt(a, 3s, 0ms)}},
        ThrottleCase{"LesserRoleKeyDoesNotForgetGuesses", tried(a, 0ms, wrongKeyOnLock1) +
                                                              tried(a, 1s, lesserRole) +
                                                              std::vector{attempt(a, 1s, 250ms)}},
        ThrottleCase{"KeyOfOneLockDoesNotForgetGuessesAtAnother", tried(a, 0ms, wrongKeyOnLock2) +
                                                                      tried(a, 1s, topRoleOfLock1) +
                                                                      std::vector{attempt(a, 1s, 250ms)}},
        ThrottleCase{"GuessesAtSeveralLocksAreNotForgottenByOne",
                     tried(a, 0ms, wrongKeyOnLock1) + tried(a, 1s, wrongKeyOnLock2) +
                         tried(a, 3s, topRoleOfLock1) + std::vector{attempt(a, 3s, 500ms)}},
        ThrottleCase{"ProofsThatCannotBeCheckedHoldTheFirstStepOnly",
                     tried(a, 0ms, unverified) +
                         std::vector{attempt(a, 0ms, 250ms), settle(a, 250ms, unverified),
                                     attempt(a, 300ms, 200ms), settle(a, 500ms, unverified),
                                     attempt(a, 500ms, 250ms)}},
        ThrottleCase{
            "AbandonedAttemptCountsAsWrongKey",
            {attempt(a, 0ms, 0ms), settle(a, 0ms, wrongKeys(1, std::nullopt)), attempt(a, 0ms, 250ms)}},
        ThrottleCase{"TurnBeyondTheLongestWaitIsNotBooked",
                     tried(a, 0ms, wrongKeys(7, 1)) +
                         std::vector{deferred(a, 0ms, 3000ms), deferred(a, 500ms, 2500ms),
                                     attempt(a, 1000ms, 2000ms), deferred(a, 1000ms, 5000ms)}},
        ThrottleCase{"ChargedWrongKeysPaceTheAddressLikeSettledOnes",
                     std::vector{charge(a, 0ms, wrongKeyOnLock1), attempt(a, 0ms, 250ms),
                                 settle(a, 250ms, wrongKeyOnLock1), charge(a, 300ms, wrongKeyOnLock1),
                                 attempt(a, 300ms, 1000ms)}},
        ThrottleCase{"QuietSpellForgetsTheAddress",
                     tried(a, 0ms, wrongKeys(3, 1)) +
                         std::vector{attempt(a, LoginThrottle::forgetAfter + 1ms, 0ms),
                                     settle(a, LoginThrottle::forgetAfter + 1ms, wrongKeyOnLock1),
                                     attempt(a, LoginThrottle::forgetAfter + 1ms, 250ms)}}),
    [](const testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

TEST(LoginThrottleMemoryTest, KeepsAtMostMaxAddressesForgettingTheQuietestFirst)
{
    LoginThrottle throttle;
    const Clock::time_point start{};
    // Spreads the index over the third and fourth groups, so 12345 gives 2001:db8:2345:1::1. The
    // difference has to lie in the first four groups, since addresses that agree there share a
    // record.
    const auto address = [](std::size_t i) {
        return "2001:db8:" + std::to_string(i % 10000) + ":" + std::to_string(i / 10000) + "::1";
    };
    const std::size_t many = LoginThrottle::maxAddresses + 1000;
    for (std::size_t i = 0; i < many; ++i) {
        // A microsecond between addresses gives each its own last activity, so which one is
        // quietest is never a tie.
        const auto now = start + std::chrono::microseconds(i);
        throttle.admit(address(i), now);
        throttle.settle(address(i), wrongKeyOnLock1, now);
    }
    EXPECT_EQ(throttle.trackedAddresses(), LoginThrottle::maxAddresses);
    const auto later = start + std::chrono::microseconds(many);
    EXPECT_EQ(throttle.admit(address(0), later), Clock::duration::zero()) << "the quietest is forgotten";
    // Its wrong key was settled one microsecond earlier, so nearly the whole 250 ms is still to
    // wait.
    EXPECT_GT(throttle.admit(address(many - 1), later), Clock::duration::zero()) << "the latest is kept";
}

} // namespace
} // namespace yelk::server
