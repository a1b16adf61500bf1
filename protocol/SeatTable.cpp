/*
 * Counts taken seats per lock, keeping an entry only while its count is above zero, so an absent
 * slot means no seat in use.
 */
#include "protocol/SeatTable.h"

namespace yelk::protocol {

bool SeatTable::take(std::int64_t slot, std::int32_t limit)
{
    // Indexing inserts a zero for a new slot; a refusal at limit 0 must erase it again.
    std::int32_t& taken = m_inUse[slot];
    if (taken >= limit) {
        if (taken == 0)
            m_inUse.erase(slot);
        return false;
    }
    ++taken;
    return true;
}

void SeatTable::release(std::int64_t slot)
{
    const auto found = m_inUse.find(slot);
    // Releasing a slot without an entry does nothing.
    if (found != m_inUse.end() && --found->second <= 0)
        m_inUse.erase(found);
}

std::int32_t SeatTable::inUse(std::int64_t slot) const
{
    const auto found = m_inUse.find(slot);
    return found == m_inUse.end() ? 0 : found->second;
}

} // namespace yelk::protocol
