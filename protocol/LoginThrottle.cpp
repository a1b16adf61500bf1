#include "protocol/LoginThrottle.h"

#include <algorithm>

namespace yelk::protocol {

namespace {
// Above this many addresses, quiet ones are swept out on the next wrong key.
constexpr std::size_t sweepAbove = 4096;
} // namespace

LoginThrottle::Clock::duration LoginThrottle::delayAfter(unsigned failures)
{
    if (failures == 0)
        return Clock::duration::zero();
    // Doubling from firstDelay; the shift is bounded so it cannot overflow.
    const auto doubled = firstDelay * (1LL << std::min(failures - 1, 16U));
    return std::min<Clock::duration>(doubled, maxDelay);
}

LoginThrottle::Record* LoginThrottle::find(const std::string& address, Clock::time_point now)
{
    const auto found = m_records.find(address);
    if (found == m_records.end())
        return nullptr;
    if (now - found->second.lastFailure > forgetAfter) {
        m_records.erase(found);
        return nullptr;
    }
    return &found->second;
}

LoginThrottle::Clock::duration LoginThrottle::admit(const std::string& address, Clock::time_point now)
{
    Record* record = find(address, now);
    if (!record)
        return Clock::duration::zero();
    const Clock::time_point turn = std::max(now, record->nextTurn);
    record->nextTurn = turn + delayAfter(record->failures);
    return turn - now;
}

void LoginThrottle::failed(const std::string& address, Clock::time_point now)
{
    if (m_records.size() > sweepAbove)
        forgetQuietAddresses(now);
    Record* record = find(address, now);
    if (!record)
        record = &m_records[address];
    ++record->failures;
    record->lastFailure = now;
    record->nextTurn = std::max(record->nextTurn, now + delayAfter(record->failures));
}

void LoginThrottle::succeeded(const std::string& address)
{
    m_records.erase(address);
}

void LoginThrottle::forgetQuietAddresses(Clock::time_point now)
{
    std::erase_if(m_records,
                  [now](const auto& entry) { return now - entry.second.lastFailure > forgetAfter; });
}

} // namespace yelk::protocol
