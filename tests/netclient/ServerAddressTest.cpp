/*
 * Checks how ServerAddress::parse splits a text into host and port, and which texts it refuses.
 * Each case goes one of two ways: an empty expected host demands a NetError, and any other host is
 * compared along with its port. Accepted addresses are also written out and parsed again.
 */
#include "netclient/ServerAddress.h"

#include "netclient/NetError.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

namespace yelk::netclient {
namespace {

using yelk::test::PrintTo;

struct Case
{
    std::string name;
    std::string text;
    std::string host; // empty: refused
    std::uint16_t port = 0;
};

class ServerAddressTest : public testing::TestWithParam<Case>
{
};

TEST_P(ServerAddressTest, ReadsHostAndPort)
{
    const Case& c = GetParam();
    if (c.host.empty()) {
        try {
            // A refused text reports Unreachable, the same failure kind for every malformed form.
            ServerAddress::parse(c.text);
            FAIL() << "accepted \"" << c.text << "\"";
        } catch (const NetError& error) {
            EXPECT_EQ(error.failure(), Failure::Unreachable);
        }
        return;
    }
    const ServerAddress address = ServerAddress::parse(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    // For an IPv6 host such as ::1 with port 6000, text() has to keep the port apart from the
    // colons of the address, or the host would read back differently.
    EXPECT_EQ(ServerAddress::parse(address.text()).host, c.host);
}

// A bare address with several colons is all host and takes port 47474; only brackets let a port
// follow it. The port limits are tried from both sides: 65535 is accepted, 65536 and 0 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ServerAddressTest,
    testing::Values(Case{"HostOnlyTakesTheDefaultPort", "127.0.0.1", "127.0.0.1", 47474},
                    Case{"HostAndPort", "127.0.0.1:5000", "127.0.0.1", 5000},
                    Case{"NameWithBlanksAround", "  lockhost:80 ", "lockhost", 80},
                    Case{"BracketedIpv6WithPort", "[::1]:6000", "::1", 6000},
                    Case{"BracketedIpv6", "[fe80::1]", "fe80::1", 47474},
                    Case{"BareIpv6", "2001:db8::7", "2001:db8::7", 47474},
                    Case{"HighestPort", "h:65535", "h", 65535}, Case{"Empty", "", ""},
                    Case{"OnlyBlanks", "   ", ""}, Case{"ColonWithoutPort", "host:", ""},
                    Case{"PortZero", "host:0", ""}, Case{"PortTooHigh", "host:65536", ""},
                    Case{"PortNotANumber", "host:12ab", ""}, Case{"UnclosedBracket", "[::1:5000", ""},
                    Case{"TextAfterBracket", "[::1]x", ""}, Case{"EmptyBrackets", "[]:5", ""},
                    Case{"NoHost", ":5000", ""}, Case{"BlankInsideHost", "lock host", ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace yelk::netclient
