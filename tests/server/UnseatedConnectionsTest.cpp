#include "server/UnseatedConnections.h"

#include "server/AddressGroup.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

namespace yelk::server {
namespace {

using yelk::test::PrintTo;

using Admission = UnseatedConnections::Admission;

asio::ip::address address(const char* text)
{
    return asio::ip::make_address(text);
}

struct GroupCase
{
    std::string name;
    std::string first;
    std::string second;
    bool sameGroup;
};

class AddressGroupTest : public testing::TestWithParam<GroupCase>
{
};

TEST_P(AddressGroupTest, AddressesOfOneGroupShareTheCap)
{
    const GroupCase& c = GetParam();
    UnseatedConnections unseated(2);
    ASSERT_EQ(unseated.admit(address(c.first.c_str())), Admission::Admitted);
    ASSERT_EQ(unseated.admit(address(c.first.c_str())), Admission::Admitted);
    EXPECT_EQ(unseated.admit(address(c.second.c_str())),
              c.sameGroup ? Admission::FirstRefused : Admission::Admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressGroupTest,
    testing::Values(GroupCase{"SameIPv4Address", "192.0.2.7", "192.0.2.7", true},
                    GroupCase{"NeighbouringIPv4Addresses", "192.0.2.7", "192.0.2.8", false},
                    GroupCase{"MappedIPv4IsIPv4", "::ffff:192.0.2.7", "192.0.2.7", true},
                    GroupCase{"OneIPv6Slash64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
                    GroupCase{"NeighbouringIPv6Slash64s", "2001:db8:1:2::1", "2001:db8:1:3::1", false}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST(UnseatedConnections, RefusalIsWorthALogLineOnlyOnceUntilTheAddressIsBelowItsCap)
{
    const auto client = address("192.0.2.7");
    UnseatedConnections unseated(2);
    EXPECT_EQ(unseated.admit(client), Admission::Admitted);
    EXPECT_EQ(unseated.admit(client), Admission::Admitted);
    EXPECT_EQ(unseated.admit(client), Admission::FirstRefused);
    EXPECT_EQ(unseated.admit(client), Admission::Refused);

    unseated.leave(client); // one logs in
    EXPECT_EQ(unseated.admit(client), Admission::Admitted);
    EXPECT_EQ(unseated.admit(client), Admission::FirstRefused);

    unseated.rejoin(client); // the seated one loses its seat: three without one now
    unseated.leave(client);
    EXPECT_EQ(unseated.admit(client), Admission::Refused) << "never below the cap, so no new log line";
    unseated.leave(client);
    unseated.leave(client);
    EXPECT_EQ(unseated.admit(client), Admission::Admitted);
}

TEST(UnseatedConnections, CapZeroAdmitsEveryone)
{
    UnseatedConnections unseated(0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(unseated.admit(address("192.0.2.7")), Admission::Admitted);
}

TEST(UnseatedConnections, GroupsAreNamedAsNetworks)
{
    EXPECT_EQ(addressGroup("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(addressGroup("::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(addressGroup("192.0.2.7"), "192.0.2.7");
}

} // namespace
} // namespace yelk::server
