#include "server/network/UnseatedConnections.h"

#include "server/service/AddressGroup.h"

#include <algorithm>

namespace yelk::server {

namespace {

std::string groupOf(const asio::ip::address& address)
{
    return addressGroup(address.to_string());
}

// Descriptors the server needs beside its client connections: the store and its log and shared
// memory (two connections), the admin socket and its clients, the status page's and the metrics'
// listeners and connections (32 each), the log, standard streams and spare.
constexpr std::uint64_t reservedDescriptors = 256;
// Never fewer, so that a server on a tiny descriptor limit still lets consoles log in.
constexpr std::uint64_t leastBound = 8;

} // namespace

UnseatedConnections::Admission UnseatedConnections::admit(const asio::ip::address& address,
                                                          std::uint64_t connection)
{
    const std::string name = groupOf(address);
    const auto found = m_groups.find(name);
    const std::size_t held = found == m_groups.end() ? 0 : found->second.members.size();
    if (m_perAddress != 0 && held >= m_perAddress) {
        Group& group = found->second;
        const bool first = !group.refusing;
        group.refusing = true;
        return {first ? Verdict::FirstRefused : Verdict::Refused, std::nullopt, false};
    }
    Admission admission;
    if (m_members.size() >= m_total) {
        admission.firstAtBound = !m_atBound;
        m_atBound = true;
        admission.displaced = displaceable(name);
        if (!admission.displaced) {
            admission.verdict = Verdict::Full;
            return admission;
        }
        leave(*admission.displaced);
    }
    join(name, connection);
    return admission;
}

std::optional<std::uint64_t> UnseatedConnections::displaceable(const std::string& newcomer) const
{
    if (m_bySize.empty())
        return std::nullopt;
    const auto& [most, busiest] = *m_bySize.rbegin();
    const auto mine = m_groups.find(newcomer);
    const std::size_t held = mine == m_groups.end() ? 0 : mine->second.members.size();
    // After the swap the newcomer's address holds no more than the busiest: no address can take
    // the place back at once.
    if (held + 1 >= most)
        return std::nullopt;
    return m_groups.at(busiest).members.begin()->second;
}

void UnseatedConnections::rejoin(const asio::ip::address& address, std::uint64_t connection)
{
    join(groupOf(address), connection);
}

void UnseatedConnections::join(const std::string& name, std::uint64_t connection)
{
    if (m_members.contains(connection))
        return;
    Group& group = m_groups[name];
    m_bySize.erase({group.members.size(), name});
    group.members.emplace(m_joined, connection);
    m_bySize.emplace(group.members.size(), name);
    m_members.emplace(connection, std::pair(name, m_joined));
    ++m_joined;
}

void UnseatedConnections::leave(std::uint64_t connection)
{
    const auto member = m_members.find(connection);
    if (member == m_members.end())
        return;
    const auto [name, joined] = member->second;
    m_members.erase(member);
    Group& group = m_groups.at(name);
    m_bySize.erase({group.members.size(), name});
    group.members.erase(joined);
    if (group.members.empty()) {
        m_groups.erase(name);
    } else {
        m_bySize.emplace(group.members.size(), name);
        if (group.members.size() < m_perAddress)
            group.refusing = false;
    }
    // Well below the bound again: the next time it fills is worth a log line.
    if (m_members.size() < m_total - m_total / 10)
        m_atBound = false;
}

std::uint32_t unseatedBound(std::uint64_t descriptorLimit, std::uint64_t seats)
{
    const std::uint64_t available =
        descriptorLimit > reservedDescriptors ? descriptorLimit - reservedDescriptors : 0;
    const std::uint64_t seated = std::clamp(seats, available / 4, available / 2);
    const std::uint64_t bound = std::max(available - seated, leastBound);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, UINT32_MAX));
}

} // namespace yelk::server
