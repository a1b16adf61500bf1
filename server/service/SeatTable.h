#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace yelk::server {

// How many seats of one lock a single client address may hold, so that one subnet or computer
// cannot take every seat. No value: no cap.
struct AddressSeatCap
{
    std::optional<std::int32_t> everyLock;
    std::map<std::int64_t, std::int32_t> byLock; // overrides everyLock for these locks

    std::optional<std::int32_t> forLock(std::int64_t slot) const;
};

// The network seats in use, per lock and per client address. Seats live only as long as the
// server's sessions, so they are kept in memory, never in the store: a restarted server starts
// with every seat free.
class SeatTable
{
public:
    enum class Outcome
    {
        Taken,
        LockFull,    // limit seats are taken
        AddressFull, // the address holds addressLimit seats of the lock already
    };

    // Takes a seat on the lock for address if fewer than limit are taken, and fewer than
    // addressLimit (when given) by that address.
    Outcome take(std::int64_t slot, std::int32_t limit, const std::string& address,
                 std::optional<std::int32_t> addressLimit = std::nullopt);
    void release(std::int64_t slot, const std::string& address);
    std::int32_t inUse(std::int64_t slot) const;
    std::int32_t inUse(std::int64_t slot, const std::string& address) const;

private:
    std::unordered_map<std::int64_t, std::int32_t> m_inUse;
    std::map<std::pair<std::int64_t, std::string>, std::int32_t> m_byAddress;
};

} // namespace yelk::server
