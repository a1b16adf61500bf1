#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace yelk::server {

// The connections that hold no seat, per client address, and the bounds on them: a few addresses
// must not take every descriptor of the server with connections that never log in. Each address
// may hold a number of them (its cap); all together may hold a number that stays below the
// server's descriptor limit (the bound). When the bound is reached, a connection from an address
// holding fewer than the busiest displaces the oldest connection of the busiest, so a flood from
// many addresses shares the room evenly and a console from elsewhere still gets in. An IPv6 client
// counts by its /64, which one host may own whole. Seated connections do not count, so neither
// bound ever turns away a console that is logged in. Decides only: the server closes connections.
class UnseatedConnections
{
public:
    enum class Verdict
    {
        Admitted,
        Refused,
        FirstRefused, // the first refusal since the address was last below its cap: worth a log line
        Full,         // every connection of the bound is of addresses holding no more than this one's
    };

    struct Admission
    {
        Verdict verdict = Verdict::Admitted;
        // Admitted in place of this connection, which the server is to close.
        std::optional<std::uint64_t> displaced;
        // The first displacement or Full since the bound was last well below full: worth a log line.
        bool firstAtBound = false;
    };

    // perAddress 0: no cap per address. total: the bound on all of them together.
    UnseatedConnections(std::uint32_t perAddress, std::uint32_t total)
        : m_perAddress(perAddress), m_total(total)
    {
    }

    // A new connection from address: counted when admitted.
    Admission admit(const asio::ip::address& address, std::uint64_t connection);
    // A connection lost its seat: counted again, beyond the caps if need be (it is already open).
    void rejoin(const asio::ip::address& address, std::uint64_t connection);
    // A counted connection took a seat or closed; nothing for one no longer counted.
    void leave(std::uint64_t connection);

    std::size_t size() const { return m_members.size(); }
    std::uint32_t bound() const { return m_total; }

private:
    struct Group
    {
        std::map<std::uint64_t, std::uint64_t> members; // connections by when they joined, oldest first
        bool refusing = false;
    };

    void join(const std::string& group, std::uint64_t connection);
    // The oldest connection of the address holding the most, when it holds more than one beyond
    // what the group of the newcomer holds.
    std::optional<std::uint64_t> displaceable(const std::string& newcomer) const;

    std::uint32_t m_perAddress;
    std::uint32_t m_total;
    bool m_atBound = false;
    std::uint64_t m_joined = 0;
    // By addressGroup; only addresses with unseated connections.
    std::unordered_map<std::string, Group> m_groups;
    // The groups by how many they hold, to find the busiest at once.
    std::set<std::pair<std::size_t, std::string>> m_bySize;
    // Each counted connection's group and the order it joined in.
    std::unordered_map<std::uint64_t, std::pair<std::string, std::uint64_t>> m_members;
};

// The bound on connections without a seat for a server whose process may hold descriptorLimit
// descriptors and whose served locks have seats seats in all: what remains after a reserve for the
// store's files, the admin socket, the status page and metrics and their connections, the log and
// the listening sockets, less a share kept for seated sessions (their seats, at least a quarter and
// at most half of what remains).
std::uint32_t unseatedBound(std::uint64_t descriptorLimit, std::uint64_t seats);

} // namespace yelk::server
