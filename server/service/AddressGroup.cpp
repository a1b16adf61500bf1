/*
 * Maps an address to the text key of its group by parsing it as IPv6 and masking the result.
 */
#include "server/service/AddressGroup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace yelk::server {

std::string addressGroup(std::string_view address)
{
    const std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    // Dotted IPv4 text fails this parse too and so comes back unchanged.
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return text;
    constexpr std::array<std::uint8_t, 12> v4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::array<char, INET6_ADDRSTRLEN> shown{};
    if (std::equal(v4MappedPrefix.begin(), v4MappedPrefix.end(), bytes.begin())) {
        inet_ntop(AF_INET, bytes.data() + 12, shown.data(), shown.size());
        return shown.data();
    }
    // Clears the lower 64 bits: 2001:db8:1:2:3:4:5:6 gives 2001:db8:1:2::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    inet_ntop(AF_INET6, bytes.data(), shown.data(), shown.size());
    return std::string(shown.data()) + "/64";
}

} // namespace yelk::server
