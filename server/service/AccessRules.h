#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yelk::server {

// Which client addresses the server serves: allow and deny lists of addresses and networks
// (IPv4 and IPv6, CIDR), and addresses an operator has blocked for a while. Checked when a
// client connects, before any login.
class AccessRules
{
public:
    using Clock = std::chrono::steady_clock;

    // Rules are "192.0.2.7", "192.0.2.0/24", "2001:db8::1" or "2001:db8::/32". Throws
    // std::invalid_argument naming the first rule that is neither an address nor a network.
    AccessRules(const std::vector<std::string>& allow, const std::vector<std::string>& deny);

    // Why the address may not connect now, in words for the log and the client; none when it may.
    // A deny rule wins over an allow rule; with an allow list, addresses on none of it are refused.
    std::optional<std::string> refusal(const asio::ip::address& address, Clock::time_point now);

    // Refuses the address until then (or later, when it is already blocked longer).
    void block(const asio::ip::address& address, Clock::time_point until);
    // The blocks still in force.
    std::map<asio::ip::address, Clock::time_point> blocks(Clock::time_point now);

private:
    struct Network
    {
        asio::ip::address address;
        unsigned short prefix = 0;
        std::string text; // as written, for messages
        bool contains(const asio::ip::address& candidate) const;
    };
    static Network parseNetwork(const std::string& text);
    static const Network* match(const std::vector<Network>& networks, const asio::ip::address& address);

    std::vector<Network> m_allow;
    std::vector<Network> m_deny;
    std::map<asio::ip::address, Clock::time_point> m_blocks;
};

// The address without the IPv4-mapped IPv6 wrapping a dual-stack socket gives IPv4 clients, so
// that IPv4 rules apply to them.
asio::ip::address plainAddress(const asio::ip::address& address);

} // namespace yelk::server
