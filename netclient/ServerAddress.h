#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yelk::netclient {

// Where a lock server listens.
struct ServerAddress
{
    std::string host;
    std::uint16_t port = 0;

    // Reads "host", "host:port", "[IPv6]", "[IPv6]:port" or a bare IPv6 address; the port defaults
    // to the protocol's 47474 and blanks around the text are ignored. Throws NetError (Unreachable).
    static ServerAddress parse(std::string_view text);
    // The address as parse() reads it back, IPv6 hosts in brackets.
    std::string text() const;
};

} // namespace yelk::netclient
