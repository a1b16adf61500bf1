#pragma once

#include <string>
#include <string_view>

namespace yelk::server {

// The unit per-address limits count by: an IPv4 address as it is, an IPv6 address by its /64
// prefix, since one host is given a whole /64 and can pick any address in it. An IPv4 address
// mapped into IPv6 counts as the IPv4 address. Text that is no address is its own group.
std::string addressGroup(std::string_view address);

} // namespace yelk::server
