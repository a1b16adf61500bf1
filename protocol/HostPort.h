#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yelk::protocol {

// "host:port", as people name a lock server: a host with colons (an IPv6 address) in brackets,
// so that the port stays apart. Clients and the server write addresses this one way.
std::string hostPortText(std::string_view host, std::uint16_t port);

} // namespace yelk::protocol
