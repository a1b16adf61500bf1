/*
 * Keeps two counts of the seats in use, per lock and per lock and address, which take() raises and
 * release() lowers together. A count that reaches zero loses its entry, so a missing key reads as
 * zero.
 */
#include "server/service/SeatTable.h"

namespace yelk::server {

namespace {

// A key without an entry is ignored, so no count goes negative.
template <class Map, class Key> void decrement(Map& counts, const Key& key)
{
    const auto found = counts.find(key);
    if (found != counts.end() && --found->second <= 0)
        counts.erase(found);
}

template <class Map, class Key> std::int32_t countOf(const Map& counts, const Key& key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

std::optional<std::int32_t> AddressSeatCap::forLock(std::int64_t slot) const
{
    // The lock's own cap wins even when it is looser than everyLock.
    if (const auto found = byLock.find(slot); found != byLock.end())
        return found->second;
    return everyLock;
}

SeatTable::Outcome SeatTable::take(std::int64_t slot, std::int32_t limit, const std::string& address,
                                   std::optional<std::int32_t> addressLimit)
{
    // Both limits are checked before either count changes, so a refusal leaves no trace. With
    // limit 2 and two seats taken, even an address at its cap gets LockFull.
    if (inUse(slot) >= limit)
        return Outcome::LockFull;
    if (addressLimit && inUse(slot, address) >= *addressLimit)
        return Outcome::AddressFull;
    ++m_inUse[slot];
    ++m_byAddress[{slot, address}];
    return Outcome::Taken;
}

void SeatTable::release(std::int64_t slot, const std::string& address)
{
    decrement(m_inUse, slot);
    decrement(m_byAddress, std::pair{slot, address});
}

std::int32_t SeatTable::inUse(std::int64_t slot) const
{
    return countOf(m_inUse, slot);
}

std::int32_t SeatTable::inUse(std::int64_t slot, const std::string& address) const
{
    return countOf(m_byAddress, std::pair{slot, address});
}

} // namespace yelk::server
