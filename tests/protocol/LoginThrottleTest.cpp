/*
 * Plays scripted sequences of login attempts, wrong keys and right keys against a LoginThrottle
 * and checks how long each attempt is held. Every case gets a new throttle and runs its steps in
 * order, since the hold of an attempt depends on the steps before it. The time of a step is passed
 * in as an offset from a fixed start, so nothing sleeps and no real clock is read.
 */
#include "protocol/LoginThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace yelk::protocol {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

struct Step
{
    enum Kind
    {
        Attempt,
        Fail,
        Succeed
    } kind;
    std::string address;
    // Counted from the start of the case, not from the step before.
    Clock::duration at;
    std::chrono::milliseconds expectedHold{0}; // for attempts
};

struct Case
{
    std::string name;
    std::vector<Step> steps;
};

class LoginThrottleTest : public testing::TestWithParam<Case>
{
};

TEST_P(LoginThrottleTest, HoldsAttemptsAfterWrongKeys)
{
    LoginThrottle throttle;
    const Clock::time_point start{};
    // Counts steps from 0 so that a failure names the step of the sequence that went wrong.
    int index = 0;
    for (const Step& step : GetParam().steps) {
        const auto now = start + step.at;
        switch (step.kind) {
        case Step::Attempt:
            EXPECT_EQ(throttle.admit(step.address, now), Clock::duration(step.expectedHold))
                << "step " << index;
            break;
        case Step::Fail:
            throttle.failed(step.address, now);
            break;
        case Step::Succeed:
            throttle.succeeded(step.address);
            break;
        }
        ++index;
    }
}

// Two addresses, so that a case can show that the failures of one do not hold the other.
const std::string a = "192.0.2.1";
const std::string b = "192.0.2.2";

// The hold starts at 250 ms and doubles with each failure up to 3000 ms; seven failures would
// otherwise give 250 * 64 = 16000. A held attempt also takes its place in the queue: after one
// failure, two attempts at 0 ms are due at 250 and 500, and one at 100 ms is due at 750, a hold of
// 650. Past forgetAfter the count starts again, so the next failure gives 250 and not 2000.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoginThrottleTest,
    testing::Values(Case{"FirstAttemptIsNotHeld", {{Step::Attempt, a, 0ms, 0ms}}},
                    Case{"DelayDoublesWithEachWrongKey",
                         {{Step::Fail, a, 0ms},
                          {Step::Attempt, a, 0ms, 250ms},
                          {Step::Fail, a, 250ms},
                          {Step::Attempt, a, 250ms, 500ms},
                          {Step::Fail, a, 750ms},
                          {Step::Attempt, a, 750ms, 1000ms},
                          {Step::Fail, a, 1750ms},
                          {Step::Attempt, a, 1750ms, 2000ms}}},
                    Case{"DelayIsCapped",
                         {{Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Attempt, a, 0ms, 3000ms}}},
                    Case{"AttemptsArrivingTogetherAreSpaced",
                         {{Step::Fail, a, 0ms},
                          {Step::Attempt, a, 0ms, 250ms},
                          {Step::Attempt, a, 0ms, 500ms},
                          {Step::Attempt, a, 100ms, 650ms}}},
                    Case{"WaitingOutTheDelayIsNotHeld",
                         {{Step::Fail, a, 0ms}, {Step::Attempt, a, 400ms, 0ms}}},
                    Case{"OtherAddressesAreNotHeld",
                         {{Step::Fail, a, 0ms}, {Step::Fail, a, 0ms}, {Step::Attempt, b, 0ms, 0ms}}},
                    Case{"RightKeyForgetsTheAddress",
                         {{Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Succeed, a, 0ms},
                          {Step::Attempt, a, 0ms, 0ms}}},
                    Case{"QuietSpellForgetsTheAddress",
                         {{Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Fail, a, 0ms},
                          {Step::Attempt, a, LoginThrottle::forgetAfter + 1ms, 0ms},
                          {Step::Fail, a, LoginThrottle::forgetAfter + 1ms},
                          {Step::Attempt, a, LoginThrottle::forgetAfter + 1ms, 250ms}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace yelk::protocol
