#include "server/service/AccessRules.h"

#include <asio/ip/network_v4.hpp>
#include <asio/ip/network_v6.hpp>

#include <charconv>
#include <stdexcept>

namespace yelk::server {

namespace {

[[noreturn]] void badRule(const std::string& text)
{
    throw std::invalid_argument("\"" + text +
                                "\" is not an IP address or network (give 192.0.2.7, 192.0.2.0/24, "
                                "2001:db8::1 or 2001:db8::/32)");
}

} // namespace

asio::ip::address plainAddress(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

AccessRules::AccessRules(const std::vector<std::string>& allow, const std::vector<std::string>& deny)
{
    for (const std::string& rule : allow)
        m_allow.push_back(parseNetwork(rule));
    for (const std::string& rule : deny)
        m_deny.push_back(parseNetwork(rule));
}

AccessRules::Network AccessRules::parseNetwork(const std::string& text)
{
    const auto slash = text.find('/');
    asio::error_code error;
    Network network;
    network.text = text;
    network.address = plainAddress(asio::ip::make_address(text.substr(0, slash), error));
    if (error)
        badRule(text);
    const unsigned short bits = network.address.is_v4() ? 32 : 128;
    // Without a slash the full length stays, so the rule matches that one address.
    network.prefix = bits;
    if (slash != std::string::npos) {
        const char* first = text.data() + slash + 1;
        const char* last = text.data() + text.size();
        const auto [end, failure] = std::from_chars(first, last, network.prefix);
        if (first == last || failure != std::errc() || end != last || network.prefix > bits)
            badRule(text);
    }
    return network;
}

bool AccessRules::Network::contains(const asio::ip::address& candidate) const
{
    // The families must agree first, since to_v4() throws on an IPv6 address and to_v6() on an
    // IPv4 one.
    if (candidate.is_v4() != address.is_v4())
        return false;
    if (address.is_v4())
        return asio::ip::network_v4(candidate.to_v4(), prefix).canonical() ==
               asio::ip::network_v4(address.to_v4(), prefix).canonical();
    return asio::ip::network_v6(candidate.to_v6(), prefix).canonical() ==
           asio::ip::network_v6(address.to_v6(), prefix).canonical();
}

const AccessRules::Network* AccessRules::match(const std::vector<Network>& networks,
                                               const asio::ip::address& address)
{
    for (const Network& network : networks) {
        if (network.contains(address))
            return &network;
    }
    return nullptr;
}

std::optional<std::string> AccessRules::refusal(const asio::ip::address& address, Clock::time_point now)
{
    const asio::ip::address client = plainAddress(address);
    if (const Network* rule = match(m_deny, client))
        return "the address is on the deny list (" + rule->text + ")";
    if (!m_allow.empty() && !match(m_allow, client))
        return "the address is not on the allow list";
    if (const auto block = m_blocks.find(client); block != m_blocks.end()) {
        // Rounded up, so a block with 200 ms left reads as 1 s and not 0 s.
        if (block->second > now)
            return "the address is blocked by the server's operator for another " +
                   std::to_string(std::chrono::ceil<std::chrono::seconds>(block->second - now).count()) +
                   " s";
        m_blocks.erase(block);
    }
    return std::nullopt;
}

void AccessRules::block(const asio::ip::address& address, Clock::time_point until)
{
    Clock::time_point& blockedUntil = m_blocks[plainAddress(address)];
    blockedUntil = std::max(blockedUntil, until);
}

std::map<asio::ip::address, AccessRules::Clock::time_point> AccessRules::blocks(Clock::time_point now)
{
    // A block that ends exactly now is over, as in refusal().
    std::erase_if(m_blocks, [now](const auto& entry) { return entry.second <= now; });
    return m_blocks;
}

} // namespace yelk::server
