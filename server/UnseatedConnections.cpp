/*
 * Counts unseated connections in one entry per address group: admit checks the cap, rejoin does
 * not, and leave drops the entry at zero.
 */
#include "server/UnseatedConnections.h"

#include "server/AddressGroup.h"

namespace yelk::server {

namespace {

std::string groupOf(const asio::ip::address& address)
{
    return addressGroup(address.to_string());
}

} // namespace

UnseatedConnections::Admission UnseatedConnections::admit(const asio::ip::address& address)
{
    // A refusal leaves no empty entry behind: a new count of 0 is below any cap.
    Group& group = m_groups[groupOf(address)];
    if (m_perAddress == 0 || group.unseated < m_perAddress) {
        ++group.unseated;
        return Admission::Admitted;
    }
    // With a cap of 2 and two counted, the third admit returns FirstRefused and the fourth
    // Refused, both uncounted.
    const bool first = !group.refusing;
    group.refusing = true;
    return first ? Admission::FirstRefused : Admission::Refused;
}

void UnseatedConnections::rejoin(const asio::ip::address& address)
{
    ++m_groups[groupOf(address)].unseated;
}

void UnseatedConnections::leave(const asio::ip::address& address)
{
    const auto found = m_groups.find(groupOf(address));
    if (found == m_groups.end())
        return;
    Group& group = found->second;
    if (--group.unseated == 0)
        m_groups.erase(found);
    else if (group.unseated < m_perAddress)
        group.refusing = false;
}

} // namespace yelk::server
