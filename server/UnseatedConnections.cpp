#include "server/UnseatedConnections.h"

#include "server/AccessRules.h"

#include <asio/ip/network_v6.hpp>

namespace yelk::server {

namespace {

constexpr unsigned short ipv6HostPrefix = 64;

} // namespace

asio::ip::address addressGroup(const asio::ip::address& address)
{
    const asio::ip::address plain = plainAddress(address);
    if (plain.is_v4())
        return plain;
    return asio::ip::network_v6(plain.to_v6(), ipv6HostPrefix).canonical().address();
}

std::string addressGroupText(const asio::ip::address& address)
{
    const asio::ip::address group = addressGroup(address);
    return group.is_v4() ? group.to_string() : group.to_string() + "/" + std::to_string(ipv6HostPrefix);
}

UnseatedConnections::Admission UnseatedConnections::admit(const asio::ip::address& address)
{
    Group& group = m_groups[addressGroup(address)];
    if (m_perAddress == 0 || group.unseated < m_perAddress) {
        ++group.unseated;
        return Admission::Admitted;
    }
    const bool first = !group.refusing;
    group.refusing = true;
    return first ? Admission::FirstRefused : Admission::Refused;
}

void UnseatedConnections::rejoin(const asio::ip::address& address)
{
    ++m_groups[addressGroup(address)].unseated;
}

void UnseatedConnections::leave(const asio::ip::address& address)
{
    const auto found = m_groups.find(addressGroup(address));
    if (found == m_groups.end())
        return;
    Group& group = found->second;
    if (--group.unseated == 0)
        m_groups.erase(found);
    else if (group.unseated < m_perAddress)
        group.refusing = false;
}

} // namespace yelk::server
