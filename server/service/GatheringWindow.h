#pragma once

#include <chrono>
#include <cstddef>

namespace yelk::server {

// When the next group commit starts. Sessions whose writes were just answered often write again at
// once; starting the next group with only the writes that waited meanwhile would leave those for the
// group after, and many writers would fall into two halves, each paying a sync of its own. So after a
// group is answered, the next one waits for as many writers as were in flight then (the group's own
// and those already waiting), but no longer than the group took to commit: a write waits at most one
// sync more than it would have. A lone writer was the only one in flight and never waits.
class GatheringWindow
{
public:
    using Clock = std::chrono::steady_clock;

    // A group of answered writes has been answered at `at`, while waiting more were queued; it took
    // commit to write and sync.
    void answered(std::size_t answered, std::size_t waiting, Clock::time_point at, Clock::duration commit);

    // Whether the queued writes start a group now; when not, they start at closesAt() at the latest.
    bool startsNow(std::size_t queued, Clock::time_point now) const;
    Clock::time_point closesAt() const { return m_closesAt; }

private:
    std::size_t m_inFlight = 0;
    Clock::time_point m_closesAt = Clock::time_point::min();
};

} // namespace yelk::server
