#pragma once

#include <cstdint>
#include <unordered_map>

namespace yelk::protocol {

// The network seats in use, per lock. Seats live only as long as the server's sessions, so they
// are kept in memory, never in the store: a restarted server starts with every seat free.
class SeatTable
{
public:
    // Takes a seat on the lock if fewer than limit are taken.
    bool take(std::int64_t slot, std::int32_t limit);
    void release(std::int64_t slot);
    std::int32_t inUse(std::int64_t slot) const;

private:
    std::unordered_map<std::int64_t, std::int32_t> m_inUse;
};

} // namespace yelk::protocol
