/*
 * Turns typed text into a host and port, and back. parse() trims the text, splits off a port by
 * brackets or by the number of colons, and only then checks the host. Each rejection goes through
 * badAddress(), which quotes the text as given and throws, so a caller never gets a half-filled
 * address.
 */
#include "netclient/ServerAddress.h"

#include "locks/Utf8Text.h"
#include "netclient/NetError.h"
#include "protocol/HostPort.h"
#include "protocol/Message.h"

#include <charconv>

namespace yelk::netclient {

namespace {

[[noreturn]] void badAddress(std::string_view text, std::string_view why)
{
    throw NetError(Failure::Unreachable, "The lock server address \"" + std::string(text) + "\" " +
                                             std::string(why) +
                                             "; give host, host:port or [IPv6 address]:port");
}

std::uint16_t parsePort(std::string_view text, std::string_view digits)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Stopping short of the last character refuses "80x". The value is parsed wider than 16 bits
    // so that 70000 is caught here; cast first, it would wrap to 4464.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
        value > 65535)
        badAddress(text, "has no port number from 1 to 65535 after the colon");
    return static_cast<std::uint16_t>(value);
}

} // namespace

ServerAddress ServerAddress::parse(std::string_view text)
{
    const std::string_view address = locks::trimmed(text);
    if (address.empty())
        badAddress(text, "is empty");

    ServerAddress result;
    result.port = protocol::defaultPort;
    std::string_view host = address;
    if (address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos)
            badAddress(text, "opens a bracket it does not close");
        // For "[::1]:5000" close is 4, so the host is the 3 characters "::1" and rest is ":5000".
        host = address.substr(1, close - 1);
        const std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                badAddress(text, "has text after the bracketed address");
            result.port = parsePort(text, rest.substr(1));
        }
    } else if (const auto colon = address.find(':'); colon != std::string_view::npos) {
        // A single colon separates the port; more colons make a bare IPv6 address.
        if (address.find(':', colon + 1) == std::string_view::npos) {
            // "box:5000" is split here, while "::1:5000" stays whole as a host with the default
            // port: an IPv6 port needs the brackets.
            host = address.substr(0, colon);
            result.port = parsePort(text, address.substr(colon + 1));
        }
    }
    // Catches "[]" and ":5000", which get this far with an empty host.
    if (host.empty())
        badAddress(text, "names no host");
    if (host.find_first_of(" \t") != std::string_view::npos)
        badAddress(text, "has blanks inside the host name");
    result.host = host;
    return result;
}

std::string ServerAddress::text() const
{
    return protocol::hostPortText(host, port);
}

} // namespace yelk::netclient
