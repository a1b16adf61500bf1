/*
 * Spaces out login attempts by keeping, for each address group, a count of wrong keys and the time
 * of the next free turn. Admitting an attempt books a turn and raises the in-flight count;
 * settling lowers that count and applies the outcome, while charging applies an outcome with no
 * booking. Records sit in a list ordered by last use, with a hash index into it, and the two must
 * change together.
 */
#include "server/service/LoginThrottle.h"

#include "server/service/AddressGroup.h"

#include <algorithm>

namespace yelk::server {

LoginThrottle::Clock::duration LoginThrottle::delayAfter(unsigned failures)
{
    if (failures == 0)
        return Clock::duration::zero();
    // Doubling from firstDelay; the shift is bounded so it cannot overflow.
    const auto doubled = firstDelay * (1LL << std::min(failures - 1, 16U));
    // Failures 1 to 4 give 250, 500, 1000 and 2000 ms; the fifth would give 4000 and is capped at
    // 3000.
    return std::min<Clock::duration>(doubled, maxDelay);
}

LoginThrottle::Records::iterator LoginThrottle::touch(const std::string& group, Clock::time_point now)
{
    const auto found = m_index.find(group);
    if (found == m_index.end())
        return m_records.end();
    // Splicing relinks the node without moving the record, so the index's iterators and its keys,
    // which view the group string, stay valid.
    m_records.splice(m_records.end(), m_records, found->second);
    found->second->lastSeen = now;
    return found->second;
}

void LoginThrottle::forgetQuietAddresses(Clock::time_point now)
{
    while (!m_records.empty() &&
           (now - m_records.front().lastSeen > forgetAfter || m_records.size() > maxAddresses)) {
        // The index entry goes first, because its key views the string that pop_front destroys.
        m_index.erase(m_records.front().group);
        m_records.pop_front();
    }
}

LoginThrottle::Records::iterator LoginThrottle::touchOrAdd(const std::string& group, Clock::time_point now)
{
    auto record = touch(group, now);
    if (record == m_records.end()) {
        m_records.push_back({group, 0, 0, std::nullopt, false, now, now});
        record = std::prev(m_records.end());
        // The key must view the record's own string, not the parameter, which may not outlive the
        // call.
        m_index.emplace(record->group, record);
        forgetQuietAddresses(now);
    }
    return record;
}

LoginThrottle::Admission LoginThrottle::admit(std::string_view address, Clock::time_point now,
                                              Clock::duration longestWait)
{
    forgetQuietAddresses(now);
    const auto record = touchOrAdd(addressGroup(address), now);
    const Clock::time_point turn = std::max(now, record->nextTurn);
    if (turn - now > longestWait)
        return {false, turn - now};
    ++record->inFlight;
    // Two attempts at once from a new address: the first waits 0 and moves the next turn to 250
    // ms; the second waits 250 ms and moves it to 750 ms.
    record->nextTurn = turn + delayAfter(record->failures + record->inFlight);
    return {true, turn - now};
}

void LoginThrottle::settle(std::string_view address, const Outcome& outcome, Clock::time_point now)
{
    const auto record = touch(addressGroup(address), now);
    if (record == m_records.end())
        return; // forgotten meanwhile, as the quietest of too many
    // The record may have been forgotten and made anew since admission, so the count can be zero
    // already, and an unsigned decrement would wrap.
    if (record->inFlight > 0)
        --record->inFlight;
    apply(record, outcome, now);
}

void LoginThrottle::charge(std::string_view address, const Outcome& outcome, Clock::time_point now)
{
    forgetQuietAddresses(now);
    apply(touchOrAdd(addressGroup(address), now), outcome, now);
}

void LoginThrottle::apply(Records::iterator record, const Outcome& outcome, Clock::time_point now)
{
    if (outcome.wrongKeys > 0) {
        record->failures += outcome.wrongKeys;
        // Wrong keys on lock 3 and later on lock 5 set this flag, and it stays set as long as the
        // record lives.
        if (!outcome.wrongLock || (record->wrongLock && record->wrongLock != outcome.wrongLock))
            record->severalLocks = true;
        record->wrongLock = outcome.wrongLock;
    }
    const bool onlyThatLock =
        !record->severalLocks && (record->failures == 0 || record->wrongLock == outcome.openedTopRole);
    if (outcome.openedTopRole && onlyThatLock) {
        record->failures = 0;
        record->wrongLock.reset();
    }
    // Applied after the reset above, so an unverified proof leaves at least one failure even
    // beside a right key, yet repeats do not add up.
    if (outcome.unverified)
        record->failures = std::max(record->failures, 1U);

    if (record->failures == 0 && record->inFlight == 0) {
        m_index.erase(record->group);
        m_records.erase(record);
        return;
    }
    // With no attempt left in flight the spacing starts afresh from this one; others in flight
    // keep the turns they booked.
    const auto next = now + delayAfter(record->failures + record->inFlight);
    record->nextTurn = record->inFlight == 0 ? next : std::max(record->nextTurn, next);
}

} // namespace yelk::server
