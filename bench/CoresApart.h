#pragma once

#include <sched.h>
#include <sys/types.h>

namespace yelk::bench {

// Runs the calling thread (and the threads it starts meanwhile) on one core and every thread of a
// server process on another while it lives. A single client's round trip on two cores otherwise
// depends on whether the scheduler put the two on one core or apart, a difference of about 14 µs from
// one repetition to the next; the rate of fifty clients' loads moved by a fifth from one run to the
// next the same way. A figure and its baseline measured apart alike compare like with like. With
// fewer than two cores allowed, nothing is pinned.
class CoresApart
{
public:
    explicit CoresApart(pid_t server);
    ~CoresApart();
    CoresApart(const CoresApart&) = delete;
    CoresApart& operator=(const CoresApart&) = delete;

private:
    cpu_set_t m_ownBefore{};
    bool m_pinned = false;
};

} // namespace yelk::bench
