#include "server/service/GatheringWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace yelk::server {
namespace {

using Clock = GatheringWindow::Clock;
using std::chrono::microseconds;

const Clock::time_point answeredAt = Clock::now();
constexpr microseconds commit{300};

struct WindowCase
{
    std::string name;
    std::size_t answered; // the last group
    std::size_t waiting;  // queued when it was answered
    std::size_t queued;   // queued now
    microseconds since;   // since it was answered
    bool startsNow;
};

class GatheringWindowCases : public testing::TestWithParam<WindowCase>
{
};

TEST_P(GatheringWindowCases, StartsWhenTheWritersInFlightAreBackOrOneCommitHasPassed)
{
    const WindowCase& c = GetParam();
    GatheringWindow window;
    window.answered(c.answered, c.waiting, answeredAt, commit);
    EXPECT_EQ(window.startsNow(c.queued, answeredAt + c.since), c.startsNow);
    EXPECT_EQ(window.closesAt(), answeredAt + commit);
}

INSTANTIATE_TEST_SUITE_P(Cases, GatheringWindowCases,
                         testing::Values(
                             // A lone writer was all that was in flight: its next write goes at once.
                             WindowCase{"LoneWriterAtOnce", 1, 0, 1, microseconds(0), true},
                             WindowCase{"NothingQueuedNeverStarts", 1, 0, 0, microseconds(10'000), false},
                             // Fifty writers: the next group waits for all fifty, those that waited included.
                             WindowCase{"FewBackWait", 30, 20, 35, microseconds(100), false},
                             WindowCase{"AllBackStart", 30, 20, 50, microseconds(100), true},
                             WindowCase{"MoreThanInFlightStart", 30, 20, 51, microseconds(0), true},
                             // …but no longer than the last commit took: a writer that does not come back
                             // delays the others by one sync at most.
                             WindowCase{"WindowClosedStartsWithWhatCame", 30, 20, 35, microseconds(300),
                                        true},
                             WindowCase{"JustBeforeTheWindowCloses", 30, 20, 35, microseconds(299), false}),
                         [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(GatheringWindowTest, BeforeAnyGroupTheFirstWriteGoesAtOnce)
{
    const GatheringWindow window;
    EXPECT_TRUE(window.startsNow(1, Clock::now()));
    EXPECT_FALSE(window.startsNow(0, Clock::now()));
}

} // namespace
} // namespace yelk::server
